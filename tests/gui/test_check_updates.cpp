// The update window against canned replies: what each outcome of a check and a download shows.
#include "CannedServer.h"
#include "LoopbackProxy.h"
#include "UpdateWindowTest.h"
#include "untProxySettings.h"

#include <QDir>
#include <QFile>

using TAnswers = QList<TCannedServer::TAnswer>;
// Registers the answer list so QFETCH can carry it as a data column.
Q_DECLARE_METATYPE(TAnswers)

namespace {
// A canned body served as text/plain.
TCannedServer::TAnswer Reply(const char* text)
{
    TCannedServer::TAnswer a = TCannedServer::Body(QByteArray(text));
    a.contentType = "text/plain";
    return a;
}
const char* const kNewer = "Version: 2.0.0.64\r\nNotes: Faster search\r\n";
} // namespace

// The fixture supplies the window, its controls and the helpers; init and cleanup call Init and
// Cleanup so each test gets a new window.
class TestCheckUpdates : public QObject, private TUpdateWindowFixture
{
    Q_OBJECT

private slots:
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    void CreatedWithVersionFolderAndOnlyCheckNow()
    {
        TdCheckUpdates& w = Window();
        // Size and percent start at zero, and the temp folder is named from gbSavePath with a _tmp
        // suffix.
        QCOMPARE(LabelText("lbVersionNumber"), QStringLiteral("2.0.0.63"));
        QCOMPARE(LabelText("lbFileSize"), QStringLiteral("0.0 Mb"));
        QCOMPARE(LabelText("lbPercentDone"), QStringLiteral("0%"));
        QVERIFY(QDir(w.UpdateTempFolder()).exists());
        QVERIFY(w.UpdateTempFolder().startsWith(gbSavePath + "_tmp"));
        QVERIFY(!Button("btnDownload")->isVisibleTo(&w));
        QVERIFY(Button("btnCheckNow")->isVisibleTo(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Check for updates"));
    }

    void CheckShowsTheReplyAsLinesStatusAndButtons_data()
    {
        QTest::addColumn<TAnswers>("answers");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("download");
        const QString unreadable = "Unable to read the update information";
        const QString noAccess = "Unable to access server. Please try again";
        // Both queued answers fail with status 500, so even a second request cannot succeed.
        QTest::newRow("unreachable") << TAnswers{TCannedServer::Body(QByteArray("x"), 500),
                                                 TCannedServer::Body(QByteArray("x"), 500)}
                                     << noAccess << "Error - unable to connect" << false;
        // A reply of ERROR, even with spaces around it, reads the same as no connection.
        QTest::newRow("error reply")
            << TAnswers{Reply("  ERROR  ")} << noAccess << "Error - unable to connect" << false;
        // A version with a letter in it, or a newer version with no Notes line, counts as
        // unreadable and keeps download hidden.
        QTest::newRow("not a number") << TAnswers{Reply("Version: 2.0.0.6x\r\nNotes: n")}
                                      << unreadable << "Displaying version info" << false;
        QTest::newRow("newer without notes") << TAnswers{Reply("Version: 2.0.0.64")} << unreadable
                                             << "Displaying version info" << false;
        // The window's own version finds nothing new.
        QTest::newRow("same version")
            << TAnswers{Reply("Version: 2.0.0.63\r\nNotes: n")} << "No new version found"
            << "Complete" << false;
        // Field names match in any letter case; the description joins version and notes with a
        // newline.
        QTest::newRow("newer, other letter case")
            << TAnswers{Reply("version: 2.0.0.64\r\nnotes: Faster search")}
            << "New version found: 2.0.0.64\nFaster search"
            << "Complete" << true;
        // Notes are text, not markup.
        QTest::newRow("newer, markup in the notes")
            << TAnswers{Reply("Version: 2.0.0.64\r\nNotes: <img src=\"http://x/\"><b>Bold</b>")}
            << "New version found: 2.0.0.64\n<img src=\"http://x/\"><b>Bold</b>"
            << "Complete" << true;
    }
    void CheckShowsTheReplyAsLinesStatusAndButtons()
    {
        QFETCH(TAnswers, answers);
        QFETCH(QString, description);
        QFETCH(QString, status);
        QFETCH(bool, download);
        TCannedServer server(answers);
        SetServiceHost(server.BaseUrl());
        TdCheckUpdates& w = Window();
        w.show();
        QVERIFY(CheckNow());
        QCOMPARE(Description(), description);
        QCOMPARE(Status(), status);
        QCOMPARE(Button("btnDownload")->isVisible(), download);
        // Usable, not only visible, after a check by hand.
        QCOMPARE(Button("btnDownload")->isEnabled(), download);
        QVERIFY(Button("btnCheckNow")->isEnabled());
        QVERIFY(TMessageBox::Shown().empty());
        // Every check first asks /updates.php with the ABB query.
        QVERIFY(server.Targets().at(0).startsWith("/updates.php?ABB="));
    }

    void StartupCheckAsksOnlyForANewerVersion_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("asked");
        QTest::newRow("newer") << QByteArray(kNewer) << true;
        QTest::newRow("same") << QByteArray("Version: 2.0.0.63\r\nNotes: n") << false;
        QTest::newRow("error") << QByteArray("ERROR") << false;
    }
    void StartupCheckAsksOnlyForANewerVersion()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, asked);
        TCannedServer server({TCannedServer::Body(reply)});
        SetServiceHost(server.BaseUrl());
        TMessageBox::SetNextAnswer(QMessageBox::No);
        // Window(true) runs the start-up check; the question appears only for a newer version, and
        // the No answer queued above declines it.
        TdCheckUpdates& w = Window(true);
        QSignalSpy done(&w, &TdCheckUpdates::CheckFinished);
        QVERIFY(done.wait(20000));
        QCOMPARE(TMessageBox::Shown().size(), std::size_t(asked ? 1 : 0));
        if (asked) {
            const auto& box = TMessageBox::Shown().front();
            QCOMPARE(box.text,
                     QStringLiteral("A new version is available\rDo you want to download?"));
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        }
        // No leaves everything as it was: hidden, nothing downloaded, one request.
        QVERIFY(!w.isVisible());
        QVERIFY(!w.Downloading());
        QCOMPARE(server.RequestCount(), 1);
        // After more than a second there is still one request, so the check does not repeat.
        QTest::qWait(1200);
        QCOMPARE(server.RequestCount(), 1); // the start-up check runs once
    }

    void OldDownloadThatCannotBeDeletedStopsWithTheErrorBox()
    {
        TCannedServer server({Reply(kNewer)});
        SetServiceHost(server.BaseUrl());
        TdCheckUpdates& w = Window();
        w.show();
        QVERIFY(CheckNow());
        // A folder with something in it under the download's name cannot be deleted.
        QVERIFY(QDir().mkpath(Downloaded() + "/held"));
        QTest::mouseClick(Button("btnDownload"), Qt::LeftButton);
        QCOMPARE(Status(), QStringLiteral("Error removing temp file."));
        QCOMPARE(TMessageBox::Shown().size(), std::size_t(1));
        QCOMPARE(TMessageBox::Shown().front().text,
                 QStringLiteral("Error occured\rUnable to delete temp file, please restart your "
                                "computer."));
        QCOMPARE(TMessageBox::Shown().front().icon, QMessageBox::Critical);
        QVERIFY(!Button("btnDownload")->isVisible());
        QVERIFY(!Button("btnCheckNow")->isVisible());
        QVERIFY(!w.Downloading());
        QCOMPARE(server.RequestCount(), 1);
    }

    void FailedTransferLeavesItsFileUntilTheWindowCloses()
    {
        // The second answer is a 404 for the installer itself.
        TCannedServer server({Reply(kNewer), TCannedServer::Body(QByteArray("gone"), 404)});
        SetServiceHost(server.BaseUrl());
        TdCheckUpdates& w = Window();
        w.show();
        QVERIFY(CheckNow());
        QTest::mouseClick(Button("btnDownload"), Qt::LeftButton);
        QVERIFY(WaitForDownloadEnd());
        QCOMPARE(Status(), QStringLiteral("Error trying to download file.."));
        // The second request goes to the installer path, again with the ABB query.
        QVERIFY(server.Targets().at(1).startsWith(Updates::InstallerPath() + "?ABB="));
        QVERIFY(!Button("btnDownload")->isVisible());
        QVERIFY(!Button("btnCheckNow")->isVisible());
        // The partial file stays while the window is open, no marker is written and fEnded stays
        // 0.
        QVERIFY(QFile::exists(Downloaded()));
        QVERIFY(!QFile::exists(Marker()));
        QCOMPARE(fEnded, 0);

        // Closing resets the window: empty description, check button back, download hidden.
        QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(Description().isEmpty());
        QVERIFY(Button("btnCheckNow")->isVisibleTo(&w));
        QVERIFY(!Button("btnDownload")->isVisibleTo(&w));
    }

    void CloseAbortsADownloadUnderWay()
    {
        // Only 1000 of the 3500000 bytes are sent before the stall, so the download is still under
        // way when the window closes.
        TCannedServer::TAnswer stalled = TCannedServer::Body(QByteArray(3500000, 'x'));
        stalled.stallAfter = 1000;
        TCannedServer server({Reply(kNewer), stalled});
        SetServiceHost(server.BaseUrl());
        TdCheckUpdates& w = Window();
        w.show();
        QVERIFY(CheckNow());
        QTest::mouseClick(Button("btnDownload"), Qt::LeftButton);
        // 3500000 bytes: 3417 whole KB, 3.34 Mb.
        QTRY_COMPARE_WITH_TIMEOUT(LabelText("lbFileSize"), QStringLiteral("3.34 Mb"), 20000);
        // Only 1000 bytes have come, so no percent is shown yet.
        QCOMPARE(LabelText("lbPercentDone"), QStringLiteral("0%"));
        QVERIFY(w.Downloading());
        // Closing aborts the transfer, which then ends with the same status as a failed one.
        QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(WaitForDownloadEnd());
        QCOMPARE(Status(), QStringLiteral("Error trying to download file.."));
        QVERIFY(!QFile::exists(Marker()));
        QCOMPARE(fEnded, 0);
    }

    void EachCheckTakesTheProxySettingsOfTheMoment()
    {
        TCannedServer server({Reply(kNewer), Reply(kNewer)});
        TLoopbackProxy proxy;
        SetServiceHost(server.BaseUrl());
        Window().show();
        // Proxy settings are read at each check: the first goes through the loopback proxy, the
        // second, after clearing, goes direct, so the server sees two requests and the proxy one.
        ProxySettings::SetCurrent({true, "127.0.0.1", QString::number(proxy.Port())});
        QVERIFY(CheckNow());
        ProxySettings::SetCurrent({});
        QVERIFY(CheckNow());
        QCOMPARE(server.RequestCount(), 2);
        QCOMPARE(proxy.Targets().size(), 1);
        QCOMPARE(Description(), QStringLiteral("New version found: 2.0.0.64\nFaster search"));
    }

    void MenuEmptiesTheDescriptionOnlyWhenNotOnScreen()
    {
        TCannedServer server({Reply(kNewer)});
        SetServiceHost(server.BaseUrl());
        TdCheckUpdates& w = Window();
        // A check while hidden still fills the description and the download button.
        QVERIFY(CheckNow()); // while hidden, as the start-up check runs
        QVERIFY(!Description().isEmpty());
        QVERIFY(Button("btnDownload")->isVisibleTo(&w));
        // ShowFromMenu clears a result left from a hidden check, but the second call, with the
        // window on screen, keeps the text.
        w.ShowFromMenu();
        QVERIFY(w.isVisible());
        QVERIFY(Description().isEmpty());
        QVERIFY(!Button("btnDownload")->isVisible());
        QVERIFY(Button("btnCheckNow")->isVisible());
        Control<QTextEdit>("reDescription")->setPlainText("kept");
        w.ShowFromMenu();
        QCOMPARE(Description(), QStringLiteral("kept"));
    }
};

QTEST_MAIN(TestCheckUpdates)
#include "test_check_updates.moc"
