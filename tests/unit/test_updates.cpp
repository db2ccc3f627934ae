// The update check's reply, the release proof, and the download worker.
#include "CannedServer.h"
#include "FetchRecorder.h"
#include "LoopbackProxy.h"
#include "ReleaseTools.h"
#include "TestEnv.h"
#include "cls.DownloadUpdate.h"
#include "untProxySettings.h"
#include "untUpdates.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Updates;

namespace {

// One reply to parse: a label for messages, the raw reply text, and the kind, description lines
// and status text the parse must give.
struct TReplyCase
{
    const char* name;
    const char* reply;
    TUpdateReply::TKind kind;
    QStringList description;
    const char* status;
};

TEST(UpdateReply, LinesBecomeDescriptionStatusAndOffer)
{
    const QString unreadable = QStringLiteral("Unable to read the update information");
    // Keys match in any letter case and lines may end in CRLF or LF; a reply of the same version
    // needs no notes, while a newer one without notes is unreadable.
    const TReplyCase cases[] = {
        {"newer with notes",
         "Version: 2.0.0.64\r\nNotes: Faster search",
         TUpdateReply::NewVersion,
         {"New version found: 2.0.0.64", "Faster search"},
         "Complete"},
        {"other letter case",
         "version: 2.0.0.64\nNOTES: Faster search",
         TUpdateReply::NewVersion,
         {"New version found: 2.0.0.64", "Faster search"},
         "Complete"},
        {"same version",
         "Version: 2.0.0.63\r\nNotes: x",
         TUpdateReply::NoNewVersion,
         {"No new version found"},
         "Complete"},
        {"same version needs no notes",
         "Version: 2.0.0.63",
         TUpdateReply::NoNewVersion,
         {"No new version found"},
         "Complete"},
        // The digits compare as one number: fewer places read as an older version.
        {"fewer places",
         "Version: 2.0.1.0\r\nNotes: x",
         TUpdateReply::NoNewVersion,
         {"No new version found"},
         "Complete"},
        {"error with blanks",
         "  ERROR \r\nNotes: x",
         TUpdateReply::ServerError,
         {"Unable to access server. Please try again"},
         "Error - unable to connect"},
        {"not a number",
         "Version: 2.0.0.6x\r\nNotes: x",
         TUpdateReply::Unreadable,
         {unreadable},
         "Displaying version info"},
        {"a web page",
         "<html><body>Moved</body></html>",
         TUpdateReply::Unreadable,
         {unreadable},
         "Displaying version info"},
        {"too large a number",
         "Version: 99999999999999999999\r\nNotes: x",
         TUpdateReply::Unreadable,
         {unreadable},
         "Displaying version info"},
        {"newer without notes",
         "Version: 2.0.0.64",
         TUpdateReply::Unreadable,
         {unreadable},
         "Displaying version info"},
    };
    for (const TReplyCase& c : cases) {
        const TUpdateReply r = ReadUpdateReply(QString::fromUtf8(c.reply), "2.0.0.63");
        EXPECT_EQ(r.kind, c.kind) << c.name;
        EXPECT_EQ(r.description, c.description) << c.name;
        EXPECT_EQ(r.status, QString::fromUtf8(c.status)) << c.name;
        // A version is reported only together with a new version offer.
        EXPECT_EQ(r.version.isEmpty(), c.kind != TUpdateReply::NewVersion) << c.name;
    }
}

TEST(UpdateReply, ProofLinesOfThisPlatformAreTaken)
{
    // Lines for the other platform come first and must be ignored.
    const QString other = Platform() == u"linux" ? QStringLiteral("windows") : "linux";
    const QString reply = QStringLiteral("Version: 2.0.0.64\r\nNotes: n\r\n") + "SHA256-" + other +
                          ": 11\r\nSignature-" + other + ": AA==\r\n" + "sha256-" + Platform() +
                          ":  ABCDEF \r\nSignature-" + Platform() + ": c2ln\r\n";
    const TUpdateReply r = ReadUpdateReply(reply, "2.0.0.63");
    EXPECT_EQ(r.version, "2.0.0.64");
    // The key prefix also matches in lowercase, and the digest is trimmed and lowercased; the
    // signature comes back as written.
    EXPECT_EQ(r.proof.sha256, "abcdef");
    EXPECT_EQ(r.proof.signature, "c2ln");
    // A reply without proof lines leaves the digest empty.
    EXPECT_TRUE(
        ReadUpdateReply("Version: 2.0.0.64\r\nNotes: n", "2.0.0.63").proof.sha256.isEmpty());
}

TEST(UpdateAddresses, PathsAndRandomKeysInTheirRanges)
{
    // A trailing slash on the base must not produce a double slash before updates.php.
    const QRegularExpression check(QStringLiteral("^http://h:1/updates\\.php\\?ABB=(\\d+)$"));
    // InstallerPath is escaped so that its characters match literally.
    const QRegularExpression download(QStringLiteral("^http://h:1") +
                                      QRegularExpression::escape(InstallerPath()) +
                                      QStringLiteral("\\?ABB=(\\d+)$"));
    int maxCheck = 0, maxDownload = 0;
    for (int i = 0; i < 300; ++i) {
        const auto c = check.match(CheckAddress("http://h:1/"));
        const auto d = download.match(DownloadAddress("http://h:1"));
        ASSERT_TRUE(c.hasMatch() && d.hasMatch());
        maxCheck = std::max(maxCheck, c.captured(1).toInt());
        maxDownload = std::max(maxDownload, d.captured(1).toInt());
    }
    // The key is a sum of random draws: at most 49 + 99 + 199 + 199 = 546 for the check and 49 +
    // 99 = 148 for the download.
    EXPECT_LE(maxCheck, 49 + 99 + 199 + 199);
    EXPECT_LE(maxDownload, 49 + 99);
    // A value over 148 shows that the check adds more than the download's two draws.
    EXPECT_GT(maxCheck, 148); // four draws, not two
    // This is the version that every reply case compares against.
    EXPECT_EQ(CurrentVersionText(), "2.0.0.63");
}

class ReleaseProof : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fFile = fDir.filePath("BL.run");
        // A small shell script is the file signed and verified here.
        ASSERT_TRUE(WriteFile(fFile, "#!/bin/sh\necho installing\n"));
    }
    TReleaseProof Proof(const QString& key, const QString& version)
    {
        // SignRelease gives the digest and signature lines for this file, version and platform,
        // and the proof is read back out through ReadUpdateReply.
        const QString lines = SignRelease(key, version, Platform(), fFile);
        EXPECT_FALSE(lines.isEmpty());
        return ReadUpdateReply("Version: 9.9.9.99\r\nNotes: n\r\n" + lines, "2.0.0.63").proof;
    }
    QTemporaryDir fDir;
    QString fFile;
};

TEST_F(ReleaseProof, OnlyTheMakersSignatureOverThisFileVersionAndPlatformVerifies)
{
    const TReleaseProof good = Proof(kTestReleaseKey, "2.0.0.64");
    // A proof made with the test key for this file, version and platform verifies with the
    // matching public key.
    EXPECT_EQ(VerifyRelease(fFile, "2.0.0.64", Platform(), good, kTestReleasePublicKey),
              TVerifyResult::Verified);

    // The signature covers the version and platform as well as the file, so changing either of
    // them, or the signing key, gives BadSignature. An absent signature is NotSigned, one that is
    // present but malformed is BadSignature, and an empty public key is NoKey.
    const struct
    {
        const char* name;
        TReleaseProof proof;
        QString version;
        QString platform;
        QString key;
        TVerifyResult result;
    } cases[] = {
        {"stranger's key", Proof(kWrongReleaseKey, "2.0.0.64"), "2.0.0.64", Platform(),
         kTestReleasePublicKey, TVerifyResult::BadSignature},
        {"signed for another version", Proof(kTestReleaseKey, "2.0.0.65"), "2.0.0.64", Platform(),
         kTestReleasePublicKey, TVerifyResult::BadSignature},
        {"signed for another platform", good, "2.0.0.64", "other", kTestReleasePublicKey,
         TVerifyResult::BadSignature},
        {"no lines", {}, "2.0.0.64", Platform(), kTestReleasePublicKey, TVerifyResult::NotSigned},
        {"digest only",
         {good.sha256, {}},
         "2.0.0.64",
         Platform(),
         kTestReleasePublicKey,
         TVerifyResult::NotSigned},
        {"signature not base64",
         {good.sha256, "@@@@"},
         "2.0.0.64",
         Platform(),
         kTestReleasePublicKey,
         TVerifyResult::BadSignature},
        {"signature cut short",
         {good.sha256, good.signature.left(40)},
         "2.0.0.64",
         Platform(),
         kTestReleasePublicKey,
         TVerifyResult::BadSignature},
        {"no key compiled in", good, "2.0.0.64", Platform(), QString(), TVerifyResult::NoKey},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerifyRelease(fFile, c.version, c.platform, c.proof, c.key), c.result) << c.name;

    // Rewriting the file after signing makes its SHA-256 differ from the proof's digest.
    ASSERT_TRUE(WriteFile(fFile, "#!/bin/sh\necho something else\n"));
    EXPECT_EQ(VerifyRelease(fFile, "2.0.0.64", Platform(), good, kTestReleasePublicKey),
              TVerifyResult::DigestMismatch);
    // A file that does not exist is Unreadable rather than a mismatch.
    EXPECT_EQ(
        VerifyRelease(fDir.filePath("gone"), "2.0.0.64", Platform(), good, kTestReleasePublicKey),
        TVerifyResult::Unreadable);
}

// A download run: what its signals said, in order, and what it left behind.
struct TDownloadRun
{
    // Signal results in arrival order, as text such as progress <max> <percent>, error, or finish
    // <ok>.
    QStringList events;
    // The path StartInstaller was called with; it stays empty when no installer was started.
    QString startedFile;
    // Whether the update marker already existed when StartInstaller was called.
    bool markerWhenStarted = false;
    // Whether the file's SHA-256 matched the proof's digest at that moment.
    bool fileVerifiedWhenStarted = false;
};

class DownloadUpdate : public ::testing::Test
{
protected:
    // EnsureApplication runs once for the suite, before any worker is created.
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fFile = fDir.filePath(InstallerFileName());
        fMarker = fDir.filePath("update");
        // The installer is a shell header followed by 300000 filler bytes.
        fInstaller = QByteArray("#!/bin/sh\n") + QByteArray(300000, '#');
        ASSERT_TRUE(WriteFile(fDir.filePath("source"), fInstaller));
        fExpected.version = "2.0.0.64";
        fExpected.publicKey = kTestReleasePublicKey;
        // The expected proof comes from signing the source file, whose bytes the server sends.
        fExpected.proof = ReadUpdateReply("Version: 2.0.0.64\r\nNotes: n\r\n" +
                                              SignRelease(kTestReleaseKey, "2.0.0.64", Platform(),
                                                          fDir.filePath("source")),
                                          "2.0.0.63")
                              .proof;
        fStartResult = true;
        // StartInstaller is replaced so nothing runs; the stub records what held at the moment of
        // starting and returns fStartResult.
        TDownloadUpdate::StartInstaller = [this](const QString& file) {
            fRun.startedFile = file;
            fRun.markerWhenStarted = QFile::exists(fMarker);
            fRun.fileVerifiedWhenStarted = FileSha256(file) == fExpected.proof.sha256;
            return fStartResult;
        };
    }
    void TearDown() override
    {
        // StartInstaller, the read timeout and the proxy setting are global, so each is put back
        // to keep tests from affecting one another.
        TDownloadUpdate::StartInstaller = &TDownloadUpdate::DefaultStartInstaller;
        TDownloadUpdate::SetReadTimeoutForTests(TDownloadUpdate::kReadTimeoutMs);
        ProxySettings::SetCurrent({});
    }

    // Runs one download to its end; `onProgress` may act on the worker (abort it).
    void Run(const QString& url, const std::function<void(TDownloadUpdate*)>& onProgress = {})
    {
        fRun = {};
        // The worker gets the URL, the target file, the marker path and the expected version, key
        // and proof.
        auto* worker = new TDownloadUpdate(url, fFile, fMarker, fExpected);
        bool finished = false;
        // The worker is the context object of each connection; the lambdas capture locals of Run
        // by reference, and these stay valid while Run waits below.
        QObject::connect(worker, &TDownloadUpdate::ShowProgress, worker,
                         [&, worker](qint64 max, const QString& percent) {
                             fRun.events << QString("progress %1 %2").arg(max).arg(percent);
                             if (onProgress)
                                 onProgress(worker);
                         });
        QObject::connect(worker, &TDownloadUpdate::ReportError, worker,
                         [&] { fRun.events << "error"; });
        QObject::connect(worker, &TDownloadUpdate::NotVerified, worker,
                         [&](const QString& m) { fRun.events << "not verified: " + m; });
        QObject::connect(worker, &TDownloadUpdate::InstallerNotStarted, worker,
                         [&] { fRun.events << "not started"; });
        QObject::connect(worker, &TDownloadUpdate::FinishDownload, worker, [&](bool ok) {
            fRun.events << QString("finish %1").arg(ok);
            finished = true;
        });
        worker->start();
        // Waits up to 60000 ms for the finish signal.
        ASSERT_TRUE(PumpUntil([&] { return finished; }, 60000));
    }

    QTemporaryDir fDir;
    QString fFile, fMarker;
    QByteArray fInstaller;
    TDownloadUpdate::TExpected fExpected;
    bool fStartResult = true;
    TDownloadRun fRun;
};

TEST_F(DownloadUpdate, VerifiedInstallerStartsAfterTheMarkerWithProgressToTheEnd)
{
    // The server first redirects to /moved and then sends the installer, so the worker must follow
    // the redirect.
    TCannedServer server({TCannedServer::Redirect("/moved"), TCannedServer::Body(fInstaller)});
    Run(server.BaseUrl() + "/download/x?ABB=1");
    ASSERT_GE(fRun.events.size(), 3);
    // Progress starts at 0 percent of the full size and ends at 100 just before finish 1.
    EXPECT_EQ(fRun.events.first(), QString("progress %1 0").arg(fInstaller.size()));
    EXPECT_EQ(fRun.events.mid(fRun.events.size() - 2),
              QStringList({QString("progress %1 100").arg(fInstaller.size()), "finish 1"}));
    EXPECT_EQ(fRun.startedFile, fFile);
    EXPECT_TRUE(fRun.markerWhenStarted);
    EXPECT_TRUE(fRun.fileVerifiedWhenStarted);
    EXPECT_EQ(server.Targets(), QStringList({"/download/x?ABB=1", "/moved"}));
}

TEST_F(DownloadUpdate, FailuresStartNothingAndLeaveNoMarker)
{
    QByteArray tampered = fInstaller;
    // One filler byte is changed, so the digest no longer matches the proof.
    tampered[20] = 'X';
    TCannedServer::TAnswer unknownSize = TCannedServer::Body(tampered);
    unknownSize.noLength = true;
    const QString notVerified = "not verified: " + kNotSignedMessage;
    const struct
    {
        const char* name;
        TCannedServer::TAnswer answer;
        QStringList events;
        // A 404 keeps the file, while a failed check deletes it.
        bool fileStays;
    } cases[] = {
        {"not found", TCannedServer::Body(QByteArray("gone"), 404), {"error", "finish 0"}, true},
        // The size is unknown, so the percent stays at 0 throughout.
        {"tampered", unknownSize, {"progress 0 0", notVerified, "finish 0"}, false},
    };
    for (const auto& c : cases) {
        TCannedServer server({c.answer});
        Run(server.BaseUrl() + "/d");
        EXPECT_EQ(fRun.events, c.events) << c.name;
        EXPECT_TRUE(fRun.startedFile.isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(fMarker)) << c.name;
        EXPECT_EQ(QFile::exists(fFile), c.fileStays) << c.name;
    }

    // With the signature cleared the proof is unsigned, so the run reports it and deletes the file
    // even though the bytes match.
    fExpected.proof.signature.clear();
    TCannedServer unsigned_({TCannedServer::Body(fInstaller)});
    Run(unsigned_.BaseUrl() + "/d");
    EXPECT_TRUE(fRun.events.contains(notVerified));
    EXPECT_FALSE(QFile::exists(fFile));
    EXPECT_TRUE(fRun.startedFile.isEmpty());
}

TEST_F(DownloadUpdate, AbortAndSilenceEndTheTransferWithThePartialFileLeft)
{
    TCannedServer::TAnswer stall = TCannedServer::Body(fInstaller);
    // The server stops sending after 1000 bytes.
    stall.stallAfter = 1000;
    {
        TCannedServer server({stall});
        // Aborting on the first progress report gives error then finish 0, and leaves the 1000
        // bytes already written.
        Run(server.BaseUrl() + "/d", [](TDownloadUpdate* w) { w->AbortDownload(); });
        EXPECT_EQ(fRun.events.mid(fRun.events.size() - 2), QStringList({"error", "finish 0"}));
        EXPECT_EQ(QFile(fFile).size(), 1000);
    }
    // Silence from the first byte on; libcurl averages the speed over a few seconds.
    TDownloadUpdate::SetReadTimeoutForTests(1000);
    stall.stallAfter = 0;
    TCannedServer server({stall});
    Run(server.BaseUrl() + "/d");
    EXPECT_EQ(fRun.events.mid(fRun.events.size() - 2), QStringList({"error", "finish 0"}));
    EXPECT_TRUE(fRun.startedFile.isEmpty());
    EXPECT_FALSE(QFile::exists(fMarker));
}

TEST_F(DownloadUpdate, InstallerThatDoesNotStartTakesTheMarkerBack)
{
    fStartResult = false;
    TCannedServer server({TCannedServer::Body(fInstaller)});
    Run(server.BaseUrl() + "/d");
    // The marker existed when the start was tried and is removed after the start failed.
    EXPECT_TRUE(fRun.markerWhenStarted);
    EXPECT_EQ(fRun.events.mid(fRun.events.size() - 2), QStringList({"not started", "finish 0"}));
    EXPECT_FALSE(QFile::exists(fMarker));
}

TEST_F(DownloadUpdate, GoesThroughTheProxyWhenOne)
{
    TCannedServer server({TCannedServer::Body(fInstaller)});
    TLoopbackProxy proxy;
    // A loopback proxy is set as current, so the request must go through it.
    ProxySettings::SetCurrent({true, "127.0.0.1", QString::number(proxy.Port())});
    Run(server.BaseUrl() + "/d?ABB=2");
    EXPECT_EQ(fRun.events.last(), "finish 1");
    // The proxy saw the full server URL as its target, the form in which a forward proxy receives
    // requests.
    EXPECT_EQ(proxy.Targets(), QStringList({server.BaseUrl() + "/d?ABB=2"}));

    // A port of "." is not a number, and the run fails with no progress before finish 0.
    ProxySettings::SetCurrent({true, "127.0.0.1", "."});
    Run(server.BaseUrl() + "/d");
    EXPECT_EQ(fRun.events, QStringList({"error", "finish 0"}));
}

} // namespace
