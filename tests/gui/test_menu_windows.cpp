// The main window's menu commands that open the application-wide windows, and the main window's
// colour scheme, with the windows created as the program creates them.
#include "AccessibleNames.h"
#include "CannedServer.h"
#include "TestEnv.h"
#include "dlgCheckUpdates.h"
#include "dlgProxy.h"
#include "dlgRecommendedLinks.h"
#include "frmAbout.h"
#include "frmMain.h"
#include "frmSoftwareColors.h"
#include "untMessageBox.h"
#include "untSettings.h"
#include "untTrayAlert.h"

#include <QAction>
#include <QMenuBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

class TestMenuWindows : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestEnv> fEnv;
    std::unique_ptr<TCannedServer> fServer;

    // Looks up the main window's action by its object name and fires it; if no such action exists,
    // QVERIFY fails the test and returns before the trigger.
    static void Trigger(TfMain& main, const char* action)
    {
        QAction* a = main.findChild<QAction*>(QLatin1String(action));
        QVERIFY(a);
        a->trigger();
    }

private slots:
    void init()
    {
        fEnv = std::make_unique<TTestEnv>();
        fServer = std::make_unique<TCannedServer>();
        TRegistry reg;
        reg.OpenKey(Settings::kSettingsKey, true);
        // Stores the canned server's base URL under "servicehost" in the settings key, creating
        // the key if it is absent, before any window is built.
        reg.WriteString(QStringLiteral("servicehost"), fServer->BaseUrl());
        TMessageBox::SetAnswering(true);
    }
    // Teardown runs in the reverse order of init, so the server is gone before the test
    // environment is released.
    void cleanup()
    {
        TMessageBox::SetAnswering(false);
        fServer.reset();
        fEnv.reset();
    }

    void MenuCommandsBringTheirWindowsForward()
    {
        TfMain main;
        // Without the windows (as in tests that do not create them) the commands do nothing.
        for (const char* action :
             {"ConfigureProxy", "CheckforUpdates1", "AboutBidlark1", "RecommendedLinks1"})
            Trigger(main, action);

        // The colour window is given the main window as its parent; the four application-wide
        // windows are plain stack objects.
        TfSoftwareColors colors(&main);
        TdProxy proxy;
        TfAbout about;
        TdCheckUpdates updates;
        TdRecommendedLinks links;
        // The global pointers are set only after the first loop, which is why that loop exercises
        // the commands with no windows at all.
        dProxy = &proxy;
        fAbout = &about;
        dCheckUpdates = &updates;
        dRecommendedLinks = &links;
        // Stopping this timer keeps it from firing while the test runs.
        updates.findChild<QTimer*>(QStringLiteral("tmStartUpdateCheck"))->stop();

        const struct
        {
            const char* action;
            QWidget* window;
        } commands[] = {{"ConfigureProxy", &proxy},
                        {"AboutBidlark1", &about},
                        {"RecommendedLinks1", &links},
                        {"CheckforUpdates1", &updates}};
        for (const auto& c : commands) {
            // Each window must start hidden, so being visible after its command proves that the
            // command showed it.
            QVERIFY(!c.window->isVisible());
            Trigger(main, c.action);
            QVERIFY2(c.window->isVisible(), c.action);
        }

        // "Check for Updates" empties the description of a window not on screen only.
        auto* description = updates.findChild<QTextEdit*>(QStringLiteral("reDescription"));
        description->setPlainText("on screen");
        // With the window already on screen, the command leaves the description untouched; after
        // the close below, the same command clears it.
        Trigger(main, "CheckforUpdates1");
        QCOMPARE(description->toPlainText(), QStringLiteral("on screen"));
        updates.close();
        description->setPlainText("from before");
        Trigger(main, "CheckforUpdates1");
        QVERIFY(description->toPlainText().isEmpty());

        // Cleared before the stack windows are destroyed, so no global pointer is left pointing at
        // a destroyed window.
        dProxy = nullptr;
        fAbout = nullptr;
        dCheckUpdates = nullptr;
        dRecommendedLinks = nullptr;
    }

    void EveryControlHasAnAccessibleName()
    {
        TfMain main;
        TfSoftwareColors colors(&main);
        TdProxy proxy;
        TfAbout about;
        TdCheckUpdates updates;
        TdRecommendedLinks links;
        TTrayAlertWindow popup;
        // A window listed here fails the test with the names of its unnamed controls joined by
        // commas.
        for (QWidget* window : std::initializer_list<QWidget*>{&main, &colors, &proxy, &about,
                                                               &updates, &links, &popup}) {
            const QStringList unnamed = UnnamedControls(window);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        }
    }

    void TemplateGivesTheMainWindowItsLook()
    {
        TfMain main;
        // The title is set before the colour window is created, and the check below expects that
        // window to replace it.
        main.setWindowTitle("Caption of the form");
        TfSoftwareColors colors(&main);
        QCOMPARE(main.windowTitle(), QStringLiteral("Bidlark v2.0.0"));
        QCOMPARE(main.palette().color(QPalette::Window), QColor("#F7F7F7"));
        QVERIFY(main.findChild<QMenuBar*>()->styleSheet().contains("#E8E8E8"));
    }
};

QTEST_MAIN(TestMenuWindows)
#include "test_menu_windows.moc"
