// Self-update end to end: a release published with the maker's scripts into the real service's
// releases folder, found by the start-up check, downloaded, verified and handed to a harmless
// stand-in installer; and the same with releases that must not be installed.
#include "ServiceProcess.h"
#include "UpdateWindowTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// TUpdateWindowFixture provides the window, the service host, the message-box answers and fEnded.
// Init and Cleanup bracket each test.
class TestUpdateService : public QObject, private TUpdateWindowFixture
{
    Q_OBJECT

    QTemporaryDir fWork;
    // The releases folder the service serves, the file the installer script writes, and the script
    // itself, all inside fWork.
    QString fReleases, fRan, fStandIn;

    // Publishes 2.0.0.64 whose installer only leaves a note that it ran.
    void Publish(const QString& key = kTestReleaseKey)
    {
        // The installer is a shell script that writes its own path ($0) into fRan. The test can
        // then see both that it ran and which file was started.
        QVERIFY(WriteFile(fStandIn,
                          "#!/bin/sh\necho \"installer ran: $0\" > '" + fRan.toUtf8() + "'\n"));
        QVERIFY(PublishRelease(fReleases, "2.0.0.64", "Faster search", fStandIn, key));
    }
    QString Released(const QString& name) const { return fReleases + "/2.0.0.64/" + name; }

private slots:
    // fWork lives as long as the test object, so leftovers from earlier test functions are removed
    // before each one.
    void init()
    {
        Init();
        QVERIFY(fWork.isValid());
        fReleases = fWork.filePath("releases");
        fRan = fWork.filePath("ran.txt");
        fStandIn = fWork.filePath("stand-in.run");
        QDir(fReleases).removeRecursively();
        QFile::remove(fRan);
    }
    void cleanup() { Cleanup(); }

    void StartupCheckDownloadsVerifiesAndStartsTheInstaller()
    {
        Publish();
        TServiceProcess service({"--releases", fReleases});
        SetServiceHost(service.BaseUrl());
        // Answers yes to the one question that the start-up check asks; the count below confirms
        // it was the only one.
        TMessageBox::SetNextAnswer(QMessageBox::Yes);
        TdCheckUpdates& w = Window(true);

        // The update ends once within a minute, and everything after this is checked only then.
        QTRY_COMPARE_WITH_TIMEOUT(fEnded, 1, 60000);
        QCOMPARE(TMessageBox::Shown().size(), std::size_t(1));
        QVERIFY(w.isVisible());
        QCOMPARE(Description(), QStringLiteral("New version found: 2.0.0.64\nFaster search"));
        QCOMPARE(Status(), QStringLiteral("Download complete, installing..."));
        QCOMPARE(LabelText("lbPercentDone"), QStringLiteral("100%"));
        QVERIFY(QFile::exists(Marker()));
        // The downloaded file has the same SHA-256 as the published installer.
        QCOMPARE(Updates::FileSha256(Downloaded()),
                 Updates::FileSha256(Released("bidlark-linux.run")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fRan), 20000);
        QFile ran(fRan);
        QVERIFY(ran.open(QIODevice::ReadOnly));
        // The script ran from the downloaded path, not from the releases folder.
        QVERIFY(ran.readAll().contains(Downloaded().toUtf8()));
    }

    void ReleaseThatIsNotTheMakersIsDeletedAndNothingStarts_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("tampered installer") << "tampered";
        QTest::newRow("signed with another key") << "wrong key";
        QTest::newRow("no signature lines") << "unsigned";
    }
    void ReleaseThatIsNotTheMakersIsDeletedAndNothingStarts()
    {
        QFETCH(QString, how);
        // Only the "wrong key" row signs with kWrongReleaseKey. The other rows sign correctly and
        // change the release afterwards.
        Publish(how == "wrong key" ? kWrongReleaseKey : kTestReleaseKey);
        // The installer is rewritten after signing, so its content no longer matches what was
        // signed.
        if (how == "tampered")
            QVERIFY(WriteFile(Released("bidlark-linux.run"),
                              "#!/bin/sh\necho other > '" + fRan.toUtf8() + "'\n"));
        // The "no signature lines" row removes reply-extra.txt from the published release.
        if (how == "unsigned")
            QVERIFY(QFile::remove(Released("reply-extra.txt")));
        TServiceProcess service({"--releases", fReleases});
        SetServiceHost(service.BaseUrl());
        TdCheckUpdates& w = Window();
        w.show();
        QVERIFY(CheckNow());
        QVERIFY(Button("btnDownload")->isVisible());
        QTest::mouseClick(Button("btnDownload"), Qt::LeftButton);
        QVERIFY(WaitForDownloadEnd());

        // Only the description's last line is compared with kNotSignedMessage.
        QCOMPARE(Description().split('\n').last(), Updates::kNotSignedMessage);
        QCOMPARE(Status(), QStringLiteral("Update not installed"));
        QVERIFY(!QFile::exists(Downloaded()));
        QVERIFY(!QFile::exists(Marker()));
        QCOMPARE(fEnded, 0);
        // Waits a little longer so that an installer started late would have written fRan before
        // it is checked.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(fRan));
        // Check now is enabled again after the refusal, so the user can try once more.
        QVERIFY(Button("btnCheckNow")->isEnabled());
    }
};

QTEST_MAIN(TestUpdateService)
#include "test_update_service.moc"
