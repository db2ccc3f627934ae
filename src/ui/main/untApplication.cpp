/*
 * Catches any exception that escapes an event handler and passes it to the crash dialog. If the
 * user chooses Close there, the program ends through the main window's Quit, or with exit code 1
 * when no window exists yet.
 */
#include "untApplication.h"

#include "frmMain.h"
#include "untCrashDialog.h"

#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Report(QString::fromUtf8(e.what()));
    } catch (...) {
        Report(QStringLiteral("an error of an unknown kind"));
    }
    // The event that threw is reported to Qt as not handled.
    return false;
}

void TApplication::Report(const QString& what)
{
    if (fReporting) // another error while the dialog is up
        return;
    fReporting = true;
    if (!ShowCrashReport(what, SaveCrashReport(what), true)) {
        if (fMain)
            fMain->Quit();
        else
            QCoreApplication::exit(1);
    }
    fReporting = false;
}
