/*
 * Tests ProcessSearchAnswer, which turns one search answer into an outcome, user-interface
 * requests and changes to the alert's stored items. Each test builds an answer with AnswerXml or
 * ErrorsXml from TCannedItem values and passes it through the Merge fixture's Run. Run fills a
 * TAnswerContext that points at the fixture's database, at a TRecordedSteps and, when one is set,
 * at a canned HTTP server. The tests then check the returned TAnswerOutcome, the ordered log of
 * status, sound and pop-up requests, and the rows left for each alert. fDb keeps its rows across
 * the Runs of one test, while fSteps starts empty at each Run.
 */
#include "CannedServer.h"
#include "SearchAnswers.h"
#include "SearchDb.h"
#include "TestClock.h"
#include "untHashesEncodings.h"
#include "untHttp.h"
#include "untLog.h"
#include "untSearchResponse.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
// kTs is the answer's own timestamp, and every item's start and end are given as offsets from it.
const QDateTime kTs(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC);
const QString kTsText = QStringLiteral("2026-01-01T12:00:00.000Z");

// By default an item started 600 seconds before kTs and ends 600 seconds after it, well inside the
// default window of 3600 seconds that Run passes.
TCannedItem Item(const QString& id, int endFromTs = 600, int startFromTs = -600)
{
    TCannedItem item;
    item.id = id;
    item.start = EbayTime(kTs.addSecs(startFromTs));
    item.end = EbayTime(kTs.addSecs(endFromTs));
    return item;
}

// What the run asked the user-interface thread for, in order.
class TRecordedSteps : public TSearchSteps
{
public:
    // Every request is appended to one log, so a test can check the exact order of status lines,
    // sound and pop-ups.
    void SetStatus(const QString& text) override { fLog << QStringLiteral("status:") + text; }
    void AskPopup(const QString& message) override
    {
        fLog << QStringLiteral("popup");
        // The pop-up text is also kept on its own, so tests can match its content by index.
        fPopups << message;
    }
    void AskSound() override { fLog << QStringLiteral("sound"); }

    QStringList fLog;
    QStringList fPopups;
};

class Merge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed "now" makes local end times predictable: an item ending 600 seconds after kTs is
        // expected to show as 01/03/2026 08:10:00, which is this time plus 600 seconds.
        fClock.SetNow(QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0)));
        fAlert = fDb.AddAlert(QStringLiteral("Cats"), QStringLiteral("cat"));
        fOther = fDb.AddAlert(QStringLiteral("Dogs"), QStringLiteral("dog"));
    }

    // Unless a test says otherwise, a run uses normal mode and a window of 3600 seconds. The alert
    // id and name are always those of "Cats".
    TAnswerOutcome Run(const QString& answer, const QString& token, bool buyItNow = false,
                       int limit = 3600)
    {
        // Only the recorded steps are reset, so each Run's log stands alone while the stored items
        // carry over from earlier Runs.
        fSteps = TRecordedSteps();
        TQuery query(fDb.Connection());
        TAnswerContext c;
        c.connection = &fDb.Connection();
        c.query = &query;
        c.alertId = fAlert;
        c.alertName = QStringLiteral("Cats");
        c.token = token;
        c.buyItNow = buyItNow;
        c.limitSeconds = limit;
        // Without a canned server the context gets no HTTP client and no base URL; the errors test
        // creates fServer before the Run that needs it.
        c.http = fServer ? &fHttp : nullptr;
        c.serviceBaseUrl = fServer ? fServer->BaseUrl() : QString();
        c.installationId = QStringLiteral("install-1");
        c.steps = &fSteps;
        return ProcessSearchAnswer(answer, c);
    }

    TTestClock fClock;
    // fScope is declared after fClock, so it is built once the clock exists and is destroyed
    // before the clock.
    TClockScope fScope{&fClock};
    TSearchDb fDb;
    int fAlert = 0;
    int fOther = 0;
    TRecordedSteps fSteps;
    std::unique_ptr<TCannedServer> fServer;
    THttpClient fHttp;
};

// These are the three status lines a full merge posts, in this order, before any sound or pop-up.
const QStringList kMergeStatuses = {"status:Processing data...", "status:Optimizing database...",
                                    "status:Checking for new auctions..."};
} // namespace

TEST_F(Merge, NewThenSeenThenSwept)
{
    TCannedItem a = Item(QStringLiteral("A"));
    a.currency = QStringLiteral("GBP");
    TCannedItem b = Item(QStringLiteral("B"));
    // B has no currency of its own; the checks below expect it to be stored with A's GBP.
    b.currency.clear(); // takes GBP from A
    EXPECT_EQ(Run(AnswerXml(kTsText, {a, b, Item(QStringLiteral("C"))}), "TOKEN1"),
              TAnswerOutcome::Merged);
    // When there are new items, the sound is requested before the pop-up.
    EXPECT_EQ(fSteps.fLog, kMergeStatuses + QStringList({"sound", "popup"}));
    EXPECT_TRUE(fSteps.fPopups.at(0).contains(QStringLiteral("<br>3 new auction(s) found.")));
    auto items = fDb.Items(fAlert);
    ASSERT_EQ(items.keys(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(items["A"].status, QStringLiteral("new"));
    EXPECT_EQ(items["A"].token, QStringLiteral("TOKEN1"));
    EXPECT_EQ(items["B"].currency, QStringLiteral("GBP"));
    EXPECT_EQ(items["A"].picture, QStringLiteral("pics.example/a.jpg"));
    EXPECT_EQ(items["A"].localEnd, QStringLiteral("01/03/2026 08:10:00"));

    // A again with a new price, B gone, D new; C has moved out of the time window.
    a.price = QStringLiteral("2.50");
    a.bidCount = QStringLiteral("4");
    // C now ends 7200 seconds after kTs, beyond the 3600-second window, so it is swept along with
    // B, which is missing from the answer. A is updated and marked seen, and D is new.
    EXPECT_EQ(Run(AnswerXml(kTsText, {a, Item(QStringLiteral("C"), 7200), Item("D")}), "TOKEN2"),
              TAnswerOutcome::Merged);
    EXPECT_TRUE(fSteps.fPopups.at(0).contains(QStringLiteral("<br>1 new auction(s) found.")));
    items = fDb.Items(fAlert);
    ASSERT_EQ(items.keys(), QStringList({"A", "D"}));
    EXPECT_EQ(items["A"].status, QStringLiteral("seen"));
    EXPECT_EQ(items["A"].price, QStringLiteral("2.50"));
    EXPECT_EQ(items["A"].bidCount, QStringLiteral("4"));
    EXPECT_EQ(items["D"].status, QStringLiteral("new"));

    // Nothing new: no sound, no pop-up. An empty result sweeps everything.
    EXPECT_EQ(Run(AnswerXml(kTsText, {a}), "TOKEN3"), TAnswerOutcome::Merged);
    EXPECT_EQ(fSteps.fLog, kMergeStatuses);
    EXPECT_EQ(Run(AnswerXml(kTsText, {}), "TOKEN4"), TAnswerOutcome::Merged);
    EXPECT_EQ(fSteps.fLog, kMergeStatuses);
    EXPECT_TRUE(fDb.Ids(fAlert).isEmpty());
}

// The alert's row is deleted before its answer arrives. The run stops after the first status with
// AlertGone, stores neither item, and the result count of 150 shows no warning.
TEST_F(Merge, AnAlertDeletedWhileItsSearchRanGetsNoItemsAndNoMessages)
{
    TQuery q(fDb.Connection());
    ExecQuery(&q, Sql::kDeleteAlert, 1, {fAlert});
    EXPECT_EQ(Run(AnswerXml(kTsText, {Item(QStringLiteral("A")), Item(QStringLiteral("B"))},
                            QStringLiteral("150")),
                  "TOKEN1"),
              TAnswerOutcome::AlertGone);
    EXPECT_EQ(fSteps.fLog, QStringList{"status:Processing data..."});
    EXPECT_TRUE(fDb.Ids(fAlert).isEmpty());
}

TEST_F(Merge, OnlyTheAlertsOwnRowsChange)
{
    TQuery q(fDb.Connection());
    // A row for the other alert is inserted directly with all 15 bound values, to show that
    // neither run below touches it.
    ExecQuery(
        &q, Sql::kInsertItem, 15,
        {fOther, "p", "X", "s", "ls", "e", "le", "t", "u", "1", "", "USD", "0", "OTHER", "new"});
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A"))}), "TOKEN1");
    // An empty answer for "Cats" sweeps only that alert's rows.
    Run(AnswerXml(kTsText, {}), "TOKEN2");
    EXPECT_EQ(fDb.Ids(fOther), QStringList({"X"}));
}

// In buy-it-now mode the 300-second limit is compared with the listing's age, not its end. Both
// items started 100 seconds ago and end 90000 seconds after kTs, yet only the one with a buy-now
// price is stored.
TEST_F(Merge, BuyItNowNeedsAPriceAndAYoungListing)
{
    TCannedItem withPrice = Item(QStringLiteral("P"), 90000, -100);
    withPrice.buyNow = QStringLiteral("5.00");
    Run(AnswerXml(kTsText, {withPrice, Item(QStringLiteral("N"), 90000, -100)}), "T1", true, 300);
    EXPECT_EQ(fDb.Ids(fAlert), QStringList({"P"}));
    withPrice.buyNow.clear(); // stored before, now without a buy-now price: swept
    Run(AnswerXml(kTsText, {withPrice}), "T2", true, 300);
    EXPECT_TRUE(fDb.Ids(fAlert).isEmpty());
}

// A result count of 120 adds a second pop-up after the new-items one. A count of 100 adds none,
// and A, already stored, is not new again.
TEST_F(Merge, ResultCountWarningAfterTheNewItems)
{
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A"))}, QStringLiteral("120")), "T1");
    EXPECT_EQ(fSteps.fLog, kMergeStatuses + QStringList({"sound", "popup", "popup"}));
    EXPECT_TRUE(fSteps.fPopups.at(1).contains(QStringLiteral("results (120 found)")));
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A"))}, QStringLiteral("100")), "T2");
    EXPECT_EQ(fSteps.fLog, kMergeStatuses);
}

// A is stored with T1 first. The canned server then answers the error report it is sent with one
// body.
TEST_F(Merge, ErrorsAnswerIsShownAndReportedAndStoresNothing)
{
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A"))}), "T1");
    fServer = std::make_unique<TCannedServer>(
        QList<TCannedServer::TAnswer>{TCannedServer::Body(QByteArray("ignored"))});
    EXPECT_EQ(Run(ErrorsXml(QStringLiteral("18"), QStringLiteral("Error"), QStringLiteral("Bad"),
                            QStringLiteral("150")),
                  "T2"),
              TAnswerOutcome::ApiErrors);
    // An errors answer posts only the first status, then the error pop-up, then the result-count
    // warning.
    EXPECT_EQ(fSteps.fLog, QStringList({"status:Processing data...", "popup", "popup"}));
    EXPECT_TRUE(fSteps.fPopups.at(0).startsWith(
        QStringLiteral("<b><FONT color=\"clred\">Error: Cats (18)</font></b><br>Severity: Error")));
    EXPECT_TRUE(fSteps.fPopups.at(1).contains(QStringLiteral("(150 found)")));
    // The single request sent to the server carries the Base64 of the installation id and the
    // error code 18.
    EXPECT_EQ(fServer->Targets(),
              QStringList({QStringLiteral("/register/error.php?t=") +
                           Base64Encode(QStringLiteral("install-1")) + QStringLiteral("&c=18")}));
    const auto items = fDb.Items(fAlert);
    ASSERT_EQ(items.keys(), QStringList({"A"}));
    EXPECT_EQ(items["A"].token, QStringLiteral("T1"));
}

// No case here may change the stored items: A must keep its T1 token after every run.
TEST_F(Merge, EarlyEndsAndUnreadableAnswersKeepTheStoredItems)
{
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A"))}), "T1");
    const QString good = AnswerXml(kTsText, {Item(QStringLiteral("B"))});
    TCannedItem badTime = Item(QStringLiteral("B"));
    badTime.end = QStringLiteral("2026-02-30T00:00:00.000Z");
    const struct
    {
        const char* name;
        QString answer;
        TAnswerOutcome outcome;
    } cases[] = {
        {"refused", QStringLiteral("Error: #12 bad signature, and some more text"),
         TAnswerOutcome::Refused},
        {"refused after a byte-order mark", QStringLiteral("\uFEFF\r\nError: #2 bad signature"),
         TAnswerOutcome::Refused},
        {"29 characters", QString(29, QLatin1Char('x')), TAnswerOutcome::TooShort},
        {"ERROR", QStringLiteral("ERROR"), TAnswerOutcome::TooShort},
        {"30 characters", QString(30, QLatin1Char('x')), TAnswerOutcome::Unreadable},
        {"cut off", good.left(good.size() - 40), TAnswerOutcome::Unreadable},
        {"four children",
         QStringLiteral("<R><Timestamp>") + kTsText + "</Timestamp><A/><B/><C/></R>",
         TAnswerOutcome::Unreadable},
        {"no Timestamp", QString(good).replace("Timestamp>", "Stamp>"), TAnswerOutcome::Unreadable},
        {"bad item time", AnswerXml(kTsText, {Item(QStringLiteral("C")), badTime}),
         TAnswerOutcome::Unreadable},
    };
    // The thresholds are shown by length: 29 characters or "ERROR" count as TooShort and ask for
    // nothing. 30 characters are Unreadable and get one pop-up. A refusal is recognised even after
    // a byte-order mark and a line break, and it gets a pop-up without any status line.
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.answer, "T2"), c.outcome) << c.name;
        if (c.outcome == TAnswerOutcome::Unreadable) {
            EXPECT_EQ(fSteps.fLog, QStringList({"status:Processing data...", "popup"})) << c.name;
            EXPECT_EQ(fSteps.fPopups.at(0), UnreadableMessage(QStringLiteral("Cats"), fAlert));
        } else if (c.outcome == TAnswerOutcome::Refused) {
            // The alert would fail at every run: the user sees why.
            EXPECT_EQ(fSteps.fLog, QStringList({"popup"})) << c.name;
            EXPECT_EQ(fSteps.fPopups.value(0),
                      RefusedMessage(QStringLiteral("Cats"), RefusalReason(c.answer), fAlert));
        } else {
            EXPECT_TRUE(fSteps.fLog.isEmpty()) << c.name;
        }
        const auto items = fDb.Items(fAlert);
        EXPECT_EQ(items.keys(), QStringList({"A"})) << c.name;
        EXPECT_EQ(items.value("A").token, QStringLiteral("T1")) << c.name;
    }
}

// Neither a title that starts like the service's refusal nor a title whose raw XML is a CDATA
// section holding "<Errors>" changes the path. All three items merge as new, with the titles
// stored as decoded text.
TEST_F(Merge, ListingTextNeverDecidesTheAnswersPath)
{
    // A seller's title must not pass for the service's refusal or for eBay's errors.
    TCannedItem refusal = Item(QStringLiteral("R"));
    refusal.title = QStringLiteral("Error: #1 cat tree");
    TCannedItem errors = Item(QStringLiteral("E"));
    errors.titleXml = QStringLiteral("<![CDATA[<Errors>]]>");
    EXPECT_EQ(Run(AnswerXml(kTsText, {refusal, Item(QStringLiteral("A")), errors}), "T1"),
              TAnswerOutcome::Merged);
    EXPECT_TRUE(fSteps.fPopups.at(0).contains(QStringLiteral("<br>3 new auction(s) found.")));
    const auto items = fDb.Items(fAlert);
    ASSERT_EQ(items.keys(), QStringList({"A", "E", "R"}));
    EXPECT_EQ(items["R"].title, QStringLiteral("Error: #1 cat tree"));
    EXPECT_EQ(items["R"].status, QStringLiteral("new"));
    EXPECT_EQ(items["E"].title, QStringLiteral("<Errors>"));
    EXPECT_EQ(items["E"].status, QStringLiteral("new"));
}

// When an id appears twice in one answer, it is counted once as new and stored with the values of
// its last occurrence (price 7.00). In a later answer, the same duplicates are treated as seen.
TEST_F(Merge, SameItemTwiceInOneAnswerStaysNew)
{
    TCannedItem again = Item(QStringLiteral("A"));
    again.price = QStringLiteral("7.00");
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A")), Item(QStringLiteral("B")), again}), "T1");
    EXPECT_TRUE(fSteps.fPopups.at(0).contains(QStringLiteral("<br>2 new auction(s) found.")));
    const auto items = fDb.Items(fAlert);
    ASSERT_EQ(items.keys(), QStringList({"A", "B"}));
    EXPECT_EQ(items["A"].status, QStringLiteral("new"));
    EXPECT_EQ(items["A"].price, QStringLiteral("7.00"));
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A")), Item(QStringLiteral("A"))}), "T2");
    EXPECT_EQ(fDb.Items(fAlert)["A"].status, QStringLiteral("seen"));
}

// One hundred items with 500-character titles make the write large enough to overflow the capped
// page count. The 100 ms busy timeout makes the locked case fail quickly instead of waiting.
TEST_F(Merge, StoreThatCannotWriteKeepsTheResultsAndSaysSo)
{
    Run(AnswerXml(kTsText, {Item(QStringLiteral("A"))}), "T1");
    QList<TCannedItem> many;
    for (int i = 0; i < 100; ++i) {
        TCannedItem item = Item(QStringLiteral("N%1").arg(i));
        item.title = QString(500, QLatin1Char('t'));
        many << item;
    }
    fDb.Connection().SetBusyTimeout(100);
    const struct
    {
        const char* name;
        std::function<std::function<void()>(TQuery&)> breakStore; // returns the mend
        QString reason;
    } cases[] = {
        {"another program holds the write lock",
         [this](TQuery&) {
             // A second connection opens its own transaction and executes a delete in it, so it
             // holds the write lock on the same file. The mend releases the transaction before
             // closing that connection.
             auto other = std::make_shared<TConnection>();
             other->Open(fDb.File());
             auto hold = std::make_shared<TConnection::Transaction>(*other);
             TQuery write(*other);
             ExecQuery(&write, Sql::kDeleteAlertItems, 1, {4242});
             return [other, hold]() mutable {
                 hold.reset();
                 other.reset();
             };
         },
         QStringLiteral("the database is busy")},
        {"read-only",
         [](TQuery& q) {
             ExecQuery(&q, QStringLiteral("PRAGMA query_only=1"), 0, {});
             return [&q] { ExecQuery(&q, QStringLiteral("PRAGMA query_only=0"), 0, {}); };
         },
         QStringLiteral("the database file cannot be written")},
        {"disk full",
         [](TQuery& q) {
             // Capping max_page_count at the current page count leaves no room for the new rows.
             OpenQuery(&q, QStringLiteral("PRAGMA page_count"), 0, {});
             const qint64 pages = q.FieldAsInteger(QStringLiteral("page_count"));
             ExecQuery(&q, QStringLiteral("PRAGMA max_page_count=%1").arg(pages), 0, {});
             return [&q] { ExecQuery(&q, QStringLiteral("PRAGMA max_page_count=1000000"), 0, {}); };
         },
         QStringLiteral("the disk is full")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TQuery q(fDb.Connection());
        // mend is called right after the run, so that later reads and the next case start with a
        // writable store.
        const std::function<void()> mend = c.breakStore(q);
        EXPECT_EQ(Run(AnswerXml(kTsText, many), "T2"), TAnswerOutcome::NotStored);
        mend();
        EXPECT_EQ(fSteps.fLog, QStringList({"status:Processing data...", "popup"}));
        EXPECT_EQ(fSteps.fPopups.value(0),
                  NotStoredMessage(QStringLiteral("Cats"), c.reason, fAlert));
        const auto items = fDb.Items(fAlert);
        EXPECT_EQ(items.keys(), QStringList({"A"}));
        EXPECT_EQ(items.value("A").token, QStringLiteral("T1"));
    }
    // With every fault mended, the same answer merges all 100 items.
    EXPECT_EQ(Run(AnswerXml(kTsText, many), "T3"), TAnswerOutcome::Merged);
    EXPECT_EQ(fDb.Ids(fAlert).size(), 100);
}

TEST_F(Merge, FailedStatementsAreLoggedAfterTheTransaction)
{
    // Logging goes to a 2048-byte memory log, so the lines written during this one run can be read
    // back.
    TLog::Instance().SetConnections(QStringLiteral("mem(maxsize=2048)"));
    TLog::Instance().SetEnabled(true);
    TCannedItem longPic = Item(QStringLiteral("L"));
    // A gallery address of more than 80 characters makes that item's INSERT fail, as the next test
    // also shows.
    longPic.gallery = QStringLiteral("http://") + QString(80, QLatin1Char('p'));
    Run(AnswerXml(kTsText, {longPic, Item(QStringLiteral("A"))}), "T1");
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TLog::Instance().WriteMemoryTo(buffer);
    TLog::Instance().SetEnabled(false);
    TLog::Instance().SetConnections(QString());

    const QStringList lines = QString::fromUtf8(buffer.data()).split(QLatin1Char('\n'));
    qsizetype lastWatch = -1, failure = -1;
    // The test records the last line that contains " fndC = " and the first failed INSERT.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral(" fndC = ")))
            lastWatch = i;
        if (lines[i].contains(QStringLiteral("SQL Query ERROR = INSERT")) && failure < 0)
            failure = i;
    }
    ASSERT_GE(lastWatch, 0);
    ASSERT_GE(failure, 0);
    // The failed statement must be written after the last of those lines and be followed by its
    // SQL error line.
    EXPECT_GT(failure, lastWatch) << "written while the merge held the write lock";
    EXPECT_TRUE(lines.value(failure + 1).contains(QStringLiteral("SQL ERROR")));
}

// Only A is stored and only A is reported as new: the item whose insert was refused is not counted
// in the pop-up.
TEST_F(Merge, RefusedStatementStillCountsAsFound)
{
    TCannedItem longPic = Item(QStringLiteral("L"));
    longPic.gallery = QStringLiteral("http://") + QString(80, QLatin1Char('p'));
    Run(AnswerXml(kTsText, {longPic, Item(QStringLiteral("A"))}), "T1");
    EXPECT_EQ(fDb.Ids(fAlert), QStringList({"A"}));
    EXPECT_TRUE(fSteps.fPopups.at(0).contains(QStringLiteral("<br>1 new auction(s) found.")));
}
