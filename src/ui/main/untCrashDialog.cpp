/*
 * Builds the crash dialog's text from the error and the saved report's path, then shows it. Saving
 * tries the data-folder report first and falls back to a report in the temporary folder.
 */
#include "untCrashDialog.h"

#include "untCrashReport.h"
#include "untMessageBox.h"

#include <QDir>

bool ShowCrashReport(const QString& errorText, const QString& reportPath, bool canContinue)
{
    QString text = canContinue ? QStringLiteral("Bidlark met an error it could not handle:")
                               : QStringLiteral("Bidlark could not start:");
    text += QStringLiteral("\r\r") + errorText + QStringLiteral("\r\r");
    text += reportPath.isEmpty()
                ? QStringLiteral("No report could be saved.")
                : QStringLiteral("A report was saved as ") + QDir::toNativeSeparators(reportPath) +
                      QStringLiteral(" ; please send it to our support.");
    if (canContinue)
        text += QStringLiteral("\r\rIgnore goes on working; Close ends Bidlark.");
    const auto buttons = canContinue ? (QMessageBox::Ignore | QMessageBox::Close)
                                     : QMessageBox::StandardButtons(QMessageBox::Close);
    // Close is passed as the default button, and the result is true only when Ignore was the
    // answer.
    return TMessageBox::Show(nullptr, QMessageBox::Critical, text, buttons, QMessageBox::Close) ==
           QMessageBox::Ignore;
}

QString SaveCrashReport(const QString& errorText)
{
    const QString path = ReportUnhandledException(errorText);
    // An empty path means the data-folder report failed, so a report is written to the system's
    // temporary folder instead; that path may itself be empty.
    return path.isEmpty() ? WriteCrashReport(QDir::tempPath(), errorText) : path;
}
