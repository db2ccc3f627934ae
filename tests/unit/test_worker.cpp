/*
 * Drives TebayAuctionsFetch runs against a TCannedServer that hands out queued answers, then
 * checks what a TFetchRecorder logged, which rows TSearchDb holds and which requests the server
 * saw. The Worker fixture makes a TTestClock current so retry pauses show up in SleptMs. Before
 * each test it clears any leftover shutdown and proxy state. On teardown it quits, waits for every
 * run, then ends the shutdown again so the next test can create runs. RunOnce starts one run and
 * waits for all runs, so checks after it see a finished run; tests that start several runs do that
 * wait themselves.
 */
#include "CannedServer.h"
#include "FetchRecorder.h"
#include "SearchAnswers.h"
#include "SearchDb.h"
#include "TestClock.h"
#include "TestEnv.h"
#include "cls.ebayAuctionsFetch.h"
#include "untHttp.h"
#include "untProxySettings.h"
#include "untSearchResponse.h"

#include <gtest/gtest.h>

#include <set>

namespace {
using TAnswers = QList<TCannedServer::TAnswer>;

// An answer whose items end ten minutes from now, so an alert with a one-hour window keeps them.
QString Answer(const QStringList& ids, const QString& total = QString())
{
    // One timestamp feeds the item times and the answer's own time, so the ten-minute offsets stay
    // exact relative to the answer.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<TCannedItem> items;
    for (const QString& id : ids) {
        TCannedItem item;
        item.id = id;
        item.start = EbayTime(now.addSecs(-600));
        item.end = EbayTime(now.addSecs(600));
        items << item;
    }
    return AnswerXml(EbayTime(now), items, total);
}

QStringList Ids(const QString& prefix, int n)
{
    QStringList ids;
    for (int i = 0; i < n; ++i)
        ids << prefix + QString::number(i);
    // Sorting gives string order, e.g. with n = 12 "a10" and "a11" come right after "a1", which is
    // the order the row comparisons below expect.
    ids.sort();
    return ids;
}

// kStart is what every run reports once it gets past loading; kMerge follows only when a usable
// answer is merged.
const QStringList kStart = {"status:Loading settings", "status:Fetching data"};
const QStringList kMerge = {"status:Processing data...", "status:Optimizing database...",
                            "status:Checking for new auctions..."};

class Worker : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        // Ends any shutdown left over so Create does not refuse runs, and turns the proxy off.
        TebayAuctionsFetch::EndShutdown();
        ProxySettings::SetCurrent({});
    }
    void TearDown() override
    {
        // Quits first so hanging or pausing runs end, waits up to 10000 ms for all of them, then
        // ends the shutdown; the time-outs go back to the defaults because
        // EarlyEndsKeepTheStoredItems lowers them.
        TebayAuctionsFetch::BeginShutdown();
        EXPECT_TRUE(TebayAuctionsFetch::WaitForRunning(10000));
        TebayAuctionsFetch::EndShutdown();
        ProxySettings::SetCurrent({});
        THttpClient::SetDefaultTimeouts(THttpClient::kDefaultConnectTimeoutMs,
                                        THttpClient::kDefaultTotalTimeoutMs);
    }

    int AddAlert(const QString& name, const QString& keywords = QStringLiteral("cat"),
                 bool audio = true)
    {
        // Every alert gets SetStartedWithin(3); the audio flag decides whether a run reports
        // sound:on or sound:off.
        return fDb.AddAlert(name, keywords, [audio](TAlert& a) {
            a.SetStartedWithin(3);
            a.SetAudioAlert(audio);
        });
    }

    TebayAuctionsFetch* Start(int alertId, const TCannedServer& server)
    {
        // The same recorder fills both receiver slots, so statuses, popups and finish all land in
        // fRecord.
        return TebayAuctionsFetch::Create(alertId, fDb.Connection(), &fReports, &fReports,
                                          server.BaseUrl());
    }

    void RunOnce(int alertId, const TCannedServer& server)
    {
        Start(alertId, server);
        ASSERT_TRUE(WaitForAllRuns());
    }

    TTestEnv fEnv;
    // fClock is declared before fScope so it outlives the scope that makes it current; fRecord
    // likewise precedes fReports, which writes into it.
    TTestClock fClock;
    TClockScope fScope{&fClock};
    TSearchDb fDb;
    TFetchRecord fRecord;
    TFetchRecorder fReports{&fRecord};
};
} // namespace

TEST_F(Worker, FullRunWithOneRetryReportsInOrder)
{
    const int id = AddAlert(QStringLiteral("Cats"));
    // Two 500 answers and then the real one give a single waiting status, one kRetryPauseMs pause
    // on the test clock and three requests at the server.
    TCannedServer server({TCannedServer::Body(QByteArray("down"), 500),
                          TCannedServer::Body(QByteArray("down"), 500),
                          TCannedServer::Body(Answer({"A", "B"}, QStringLiteral("150")))});
    RunOnce(id, server);

    EXPECT_EQ(fRecord.log[id], kStart + QStringList({"status:Error - waiting 10 sec"}) + kMerge +
                                   QStringList({"sound:on", "popup", "popup", "finish"}));
    EXPECT_EQ(fClock.SleptMs(), TebayAuctionsFetch::kRetryPauseMs);
    EXPECT_TRUE(fRecord.popups[id].at(0).contains(QStringLiteral("2 new auction(s) found.")));
    // The total passed to Answer, 150, shows up in the second popup.
    EXPECT_TRUE(fRecord.popups[id].at(1).contains(QStringLiteral("(150 found)")));
    const QStringList targets = server.Targets();
    ASSERT_EQ(targets.size(), 3);
    EXPECT_TRUE(targets.at(0).startsWith(QStringLiteral("/ebayAPI/bidlark/bidlark.php?query=")));
    EXPECT_EQ(targets.at(2), targets.at(0)); // same key and signature on the retry
    EXPECT_EQ(fDb.Ids(id), QStringList({"A", "B"}));
    EXPECT_EQ(fDb.Items(id)["A"].status, QStringLiteral("new"));
}

TEST_F(Worker, SecondRunSeesAndSoundIsOnlyAskedWhenSomethingIsNew)
{
    const int id = AddAlert(QStringLiteral("Quiet"), QStringLiteral("cat"), false);
    TCannedServer server({TCannedServer::Body(Answer({"A"})),
                          TCannedServer::Body(Answer({"A", "B"})),
                          TCannedServer::Body(Answer({"B"}))});
    RunOnce(id, server);
    // Audio is off, so the one new item yields sound:off plus a popup.
    EXPECT_EQ(fRecord.log[id], kStart + kMerge + QStringList({"sound:off", "popup", "finish"}));
    RunOnce(id, server);
    RunOnce(id, server);
    // Each of the first two runs logs 2 + 3 + 3 = 8 lines, so mid(16) is the third run alone: B is
    // already stored, nothing is new, and neither sound nor popup is reported.
    EXPECT_EQ(fRecord.log[id].mid(16), kStart + kMerge + QStringList({"finish"}));
    // A is dropped after the answer that lacked it, and B, met again, is marked seen.
    EXPECT_EQ(fDb.Ids(id), QStringList({"B"}));
    EXPECT_EQ(fDb.Items(id)["B"].status, QStringLiteral("seen"));
    EXPECT_EQ(fClock.SleptMs(), 0);
}

TEST_F(Worker, MissingAlertEndsWithoutAnyReport)
{
    TCannedServer server;
    // No alert has id 4242, so the run ends before any status or request.
    RunOnce(4242, server);
    EXPECT_TRUE(fRecord.log.isEmpty());
    EXPECT_EQ(server.RequestCount(), 0);
}

TEST_F(Worker, NothingToAsk)
{
    const int id = AddAlert(QStringLiteral("Empty"), QString());
    TCannedServer server;
    RunOnce(id, server);
    // Empty keywords end the run right after loading: a popup explains it, and no Fetching data
    // status or request follows.
    EXPECT_EQ(fRecord.log[id], QStringList({"status:Loading settings", "popup", "finish"}));
    EXPECT_TRUE(fRecord.popups[id].at(0).contains(
        QStringLiteral("You failed to specify keyword(s) or category")));
    EXPECT_EQ(server.RequestCount(), 0);
}

TEST_F(Worker, EarlyEndsKeepTheStoredItems)
{
    const int id = AddAlert(QStringLiteral("Kept"));
    {
        TCannedServer first({TCannedServer::Body(Answer({"A"}))});
        RunOnce(id, first);
    }
    // Short time-outs let the hanging answers end quickly.
    THttpClient::SetDefaultTimeouts(300, 300);
    const QStringList retry = kStart + QStringList({"status:Error - waiting 10 sec", "finish"});
    // Every case ends before merging; the log shows whether it retried, and the A row stored by
    // the first run must survive each one.
    const struct
    {
        const char* name;
        TAnswers answers;
        QString proxyPort; // non-empty: the proxy is on with this port
        QStringList log;
    } cases[] = {
        {"refused",
         {TCannedServer::Body(QByteArray("Error: #3 bad signature"))},
         {},
         kStart + QStringList({"popup", "finish"})},
        {"short", {TCannedServer::Body(QByteArray("short"))}, {}, kStart + QStringList({"finish"})},
        {"empty twice",
         {TCannedServer::Body(QByteArray()), TCannedServer::Body(QByteArray(" "))},
         {},
         retry},
        {"never answers",
         {TCannedServer::Hang(), TCannedServer::Hang(), TCannedServer::Hang(),
          TCannedServer::Hang()},
         {},
         retry},
        {"proxy port abc", {}, QStringLiteral("abc"), retry},
    };
    for (const auto& c : cases) {
        // Only the log is cleared per case; popups pile up across cases, which the filter after
        // the loop relies on.
        fRecord.log.clear();
        if (!c.proxyPort.isEmpty())
            ProxySettings::SetCurrent({true, QStringLiteral("127.0.0.1"), c.proxyPort});
        TCannedServer server(c.answers);
        RunOnce(id, server);
        // The proxy goes off right after the run so it affects only this case.
        ProxySettings::SetCurrent({});
        EXPECT_EQ(fRecord.log[id], c.log) << c.name;
        EXPECT_EQ(fDb.Ids(id), QStringList({"A"})) << c.name;
    }
    // Across all cases, only the refused answer produced the refusal popup, and only once.
    EXPECT_EQ(fRecord.popups[id]
                  .filter(QStringLiteral("refused this search: #3 bad signature<br>"))
                  .size(),
              1);
}

TEST_F(Worker, ErrorsAnswerIsReportedToTheService)
{
    const int id = AddAlert(QStringLiteral("Err"));
    TCannedServer server(
        {TCannedServer::Body(ErrorsXml(QStringLiteral("18"), QStringLiteral("Error"),
                                       QStringLiteral("Bad & worse"))),
         TCannedServer::Body(QByteArray("thanks"))});
    RunOnce(id, server);
    // The errors answer reaches Processing data but skips optimizing and checking.
    EXPECT_EQ(fRecord.log[id],
              kStart + QStringList({"status:Processing data...", "popup", "finish"}));
    // The message comes back HTML-escaped.
    EXPECT_TRUE(fRecord.popups[id].at(0).contains(QStringLiteral("Details: Bad &amp; worse")));
    ASSERT_EQ(server.RequestCount(), 2);
    // The second request reports the error to the service, with the code 18 last.
    EXPECT_TRUE(server.Targets().at(1).startsWith(QStringLiteral("/register/error.php?t=")));
    EXPECT_TRUE(server.Targets().at(1).endsWith(QStringLiteral("&c=18")));
}

TEST_F(Worker, TenAlertsAtOnceEachEndWithTheirOwnRows)
{
    TAnswers answers;
    std::set<QString> expected;
    for (int k = 0; k < 10; ++k) {
        // Answer k holds 30 ids prefixed "k-", e.g. "3-0" to "3-29", so the rows reveal which
        // answer an alert got.
        answers << TCannedServer::Body(Answer(Ids(QStringLiteral("%1-").arg(k), 30)));
        expected.insert(QString::number(k));
    }
    TCannedServer server(answers);
    QList<int> ids;
    for (int k = 0; k < 10; ++k)
        ids << AddAlert(QStringLiteral("Alert %1").arg(k));
    for (int id : ids)
        Start(id, server);
    ASSERT_TRUE(WaitForAllRuns());

    // Which answer an alert got depends on arrival; each answer went to exactly one alert whole.
    std::set<QString> seen;
    for (int id : ids) {
        const QStringList rows = fDb.Ids(id);
        ASSERT_EQ(rows.size(), 30) << id;
        // The part before the dash names the answer, e.g. "7-12" gives "7"; the full comparison
        // then proves no row from another answer got in.
        const QString answer = rows.at(0).section(QLatin1Char('-'), 0, 0);
        EXPECT_EQ(rows, Ids(answer + QLatin1Char('-'), 30)) << id;
        seen.insert(answer);
        EXPECT_EQ(fRecord.log[id].last(), QStringLiteral("finish"));
        EXPECT_EQ(fRecord.log[id].count(QStringLiteral("finish")), 1);
    }
    // Ten distinct prefixes over ten alerts means every answer went to exactly one alert.
    EXPECT_EQ(seen, expected);
}

TEST_F(Worker, TwoRunsOfOneAlertMergeOneAfterTheOther)
{
    const int id = AddAlert(QStringLiteral("Twice"));
    TCannedServer server({TCannedServer::Body(Answer(Ids(QStringLiteral("a"), 50))),
                          TCannedServer::Body(Answer(Ids(QStringLiteral("b"), 50)))});
    // Both runs start before either ends, so their merges race; the rows must equal one whole
    // answer, never a mix of a and b.
    Start(id, server);
    Start(id, server);
    ASSERT_TRUE(WaitForAllRuns());
    const QStringList rows = fDb.Ids(id);
    EXPECT_TRUE(rows == Ids(QStringLiteral("a"), 50) || rows == Ids(QStringLiteral("b"), 50))
        << rows.join(',').toStdString();
    EXPECT_EQ(fRecord.finished, 2);
}

TEST_F(Worker, QuitDuringAFetchThatNeverEnds)
{
    const int id = AddAlert(QStringLiteral("Hang"));
    {
        TCannedServer first({TCannedServer::Body(Answer({"A"}))});
        RunOnce(id, first);
    }
    fRecord.log.clear();
    TCannedServer server({TCannedServer::Hang(), TCannedServer::Hang()});
    Start(id, server); // the default 30 s time-outs hold it
    // Quits only once the request is out, so the shutdown must cut short a fetch in flight.
    ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() == 1; }));
    TebayAuctionsFetch::BeginShutdown();
    // 5000 ms is below the 30 s time-outs, so the wait ends only if the quit interrupts the fetch.
    EXPECT_TRUE(TebayAuctionsFetch::WaitForRunning(5000));
    EXPECT_EQ(fRecord.log[id], kStart); // no completion report once quitting
    EXPECT_EQ(fDb.Ids(id), QStringList({"A"}));
    // While the shutdown is on, Create refuses new runs.
    EXPECT_EQ(
        TebayAuctionsFetch::Create(id, fDb.Connection(), &fReports, &fReports, server.BaseUrl()),
        nullptr);
}

TEST_F(Worker, QuitDuringTheRetryPause)
{
    TClockScope realClock(nullptr); // a pause that really lasts 10 s
    const int id = AddAlert(QStringLiteral("Pause"));
    TCannedServer server({TCannedServer::Body(QByteArray(), 200)});
    Start(id, server);
    // Waits until the run is in its pause, then quits; 3000 ms is shorter than the pause, so the
    // quit must cut it short, and no second request goes out.
    ASSERT_TRUE(PumpUntil(
        [&] { return fRecord.log[id].contains(QStringLiteral("status:Error - waiting 10 sec")); }));
    TebayAuctionsFetch::BeginShutdown();
    EXPECT_TRUE(TebayAuctionsFetch::WaitForRunning(3000));
    EXPECT_EQ(server.RequestCount(), 1);
    TClock::SetCurrent(&fClock);
}

TEST_F(Worker, QuitWhileRunsWaitForTheUserInterfaceThread)
{
    // Nothing runs the hand-overs until the quit begins: the waiting runs must still end, and
    // each alert holds all of its answer or nothing.
    TAnswers answers;
    for (int k = 0; k < 5; ++k)
        answers << TCannedServer::Body(Answer(Ids(QStringLiteral("%1-").arg(k), 20)));
    TCannedServer server(answers);
    QList<int> ids;
    for (int k = 0; k < 5; ++k)
        ids << AddAlert(QStringLiteral("Q%1").arg(k));
    for (int id : ids)
        Start(id, server);
    TebayAuctionsFetch::BeginShutdown();
    EXPECT_TRUE(TebayAuctionsFetch::WaitForRunning(5000));
    for (int id : ids) {
        const qsizetype n = fDb.Ids(id).size();
        // Any count other than 0 or 20 would mean a half-applied answer.
        EXPECT_TRUE(n == 0 || n == 20) << n;
    }
}

TEST_F(Worker, ReceiverDestroyedMidRun)
{
    TFetchRecord record;
    auto* receiver = new TFetchRecorder(&record);
    // The receiver deletes itself on the first status it gets, so later reports find it gone.
    receiver->fOnStatus = [receiver](const QString&) { receiver->deleteLater(); };
    const int id = AddAlert(QStringLiteral("Gone"));
    TCannedServer server({TCannedServer::Body(Answer({"A"}))});
    TebayAuctionsFetch::Create(id, fDb.Connection(), receiver, receiver, server.BaseUrl());
    ASSERT_TRUE(PumpUntil([] {
        // Deferred deletions are sent explicitly on each poll, so the receiver is destroyed while
        // the run is still going.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return TebayAuctionsFetch::RunningCount() == 0;
    }));
    // Only the first status reached the recorder before it was deleted.
    EXPECT_EQ(record.log[id], QStringList({"status:Loading settings"}));
    EXPECT_EQ(fDb.Ids(id), QStringList({"A"})); // the run itself went on
}
