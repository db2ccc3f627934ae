// The program's entry: the crash hooks, the application-wide windows in their order, the
// message loop, and an orderly end on SIGTERM.
#include "dlgAudioTrack.h"
#include "dlgCheckUpdates.h"
#include "dlgProxy.h"
#include "dlgRecommendedLinks.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmSoftwareColors.h"
#include "untApplication.h"
#include "untCrashDialog.h"
#include "untCrashReport.h"
#include "untGlobals.h"
#include "untLog.h"
#include "untShell_gui.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
int gSignalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// SIGTERM (a logout, `kill`), SIGINT and SIGHUP end the program as "Quit" does: the handler only
// wakes the user-interface thread, which closes the main window.
void InstallQuitSignals(QObject* context)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
        // Before the main window exists only a start-up error box can be up: it ends too.
        if (fMain)
            fMain->Quit();
        else
            QCoreApplication::exit(1);
    });
    struct sigaction action
    {
    };
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
#endif

template <class T> void Free(T*& window)
{
    delete window;
    window = nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    TLog::Instance().SetAppName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    TLog::Instance().SetConnections(QStringLiteral("pipe(reconnect=true, reconnect.interval=1s)"));
    InstallCrashHandler(QString());

    TApplication app(argc, argv);
    QApplication::setApplicationName(gbAppName);
    QApplication::setQuitOnLastWindowClosed(false); // a tray program
#ifndef Q_OS_WIN
    InstallQuitSignals(&app);
#endif

    // Screenshots for the log are grabbed on this thread, whoever asks for them.
    TLog::Instance().SetScreenshotSource(&app, [] { return GrabScreenJpeg(); });

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();

    // The main window first; the other application-wide windows join the order as they arrive.
    TfMain* window = nullptr;
    try {
        window = new TfMain(arguments);
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        ShowCrashReport(what, SaveCrashReport(what), false);
        return 1;
    }
    fMain = window;

    // The other application-wide windows, hidden, each loading its own settings: the colour
    // template first (it styles the main window), the proxy before any fetch, the update window
    // (its check runs a second later), the recommended-links page, the sound window (the chosen
    // sound is in effect before any search can find something).
    fSoftwareColors = new TfSoftwareColors(window);
    dProxy = new TdProxy;
    fAbout = new TfAbout;
    dCheckUpdates = new TdCheckUpdates;
    dRecommendedLinks = new TdRecommendedLinks;
    dAudioTrack = new TdAudioTrack;

    window->ShowAtStart();
    const int code = QApplication::exec();
    // A download under way is aborted and waited for by its window.
    Free(dAudioTrack);
    Free(dRecommendedLinks);
    Free(dCheckUpdates);
    Free(fAbout);
    Free(dProxy);
    Free(fSoftwareColors);
    delete window;
    return code;
}
