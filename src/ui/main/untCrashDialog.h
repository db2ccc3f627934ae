#pragma once

#include <QString>

// The crash reporter's dialog: what went wrong and where the report was saved. With
// `canContinue` the user may go on working (Ignore) or end the program (Close); true for going
// on. Without it there is only Close (a start that cannot go on).
bool ShowCrashReport(const QString& errorText, const QString& reportPath, bool canContinue);

// Writes the report into the data folder, or into the temporary folder when that fails; the
// report's path, empty when none could be written.
QString SaveCrashReport(const QString& errorText);
