/*
 * End-to-end tests that run alert searches against a local service process and check what each run
 * reports and stores. Each test adds alerts to a test database and starts one fetch per alert
 * through Run, which waits until all of them have ended. The test then compares the recorded
 * status log and pop-ups with the stored rows. TearDown shuts the fetch machinery down after each
 * test. kStart and kMerge are the status steps expected before and during merging.
 */
#include "FetchRecorder.h"
#include "LongestRequests.h"
#include "SearchDb.h"
#include "ServiceProcess.h"
#include "TestEnv.h"
#include "cls.ebayAuctionsFetch.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

namespace {
const QStringList kStart = {"status:Loading settings", "status:Fetching data"};
const QStringList kMerge = {"status:Processing data...", "status:Optimizing database...",
                            "status:Checking for new auctions..."};

// Returns -1 when the pop-up holds no count, so it never equals an item count; every place that
// compares it has already required at least one item. Example: "<br>3 new auction(s) found." gives
// 3.
int NewCount(const QString& popup)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("<br>(\\d+) new auction\\(s\\) found\\.")).match(popup);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

class SearchService : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    // Runs after each test so that no fetch from one test is still running when the next starts.
    // The members are destroyed only after this. Shutdown is begun, running fetches are waited for
    // with a limit of 10000, and then shutdown is ended.
    void TearDown() override
    {
        TebayAuctionsFetch::BeginShutdown();
        EXPECT_TRUE(TebayAuctionsFetch::WaitForRunning(10000));
        TebayAuctionsFetch::EndShutdown();
    }

    int AddAlert(const QString& name, const QString& keywords,
                 const std::function<void(TAlert&)>& more = {})
    {
        // Every test alert searches without a start-time limit and has the audio alert on, which
        // is why a run that finds new items logs "sound:on". `more` is applied after these
        // settings, so it can override them.
        return fDb.AddAlert(name, keywords, [&](TAlert& a) {
            a.SetStartedWithin(6); // anytime
            a.SetAudioAlert(true);
            if (more)
                more(a);
        });
    }

    void Run(const QList<int>& alerts)
    {
        // The same recorder is passed for both reporting roles, and each fetch is pointed at the
        // service's base address.
        for (int id : alerts)
            TebayAuctionsFetch::Create(id, fDb.Connection(), &fReports, &fReports,
                                       fService.BaseUrl());
        ASSERT_TRUE(WaitForAllRuns());
    }

    TTestEnv fEnv;
    TServiceProcess fService;
    TSearchDb fDb;
    TFetchRecord fRecord;
    // Declared after fRecord, which it writes to, so fRecord is built first and destroyed last.
    TFetchRecorder fReports{&fRecord};
};
} // namespace

TEST_F(SearchService, NewThenSeenThenEndedListingsSwept)
{
    const int id = AddAlert(QStringLiteral("Clocks"), QStringLiteral("brass clock"));
    Run({id});
    const QStringList first = fRecord.log[id];
    // The eight entries are the five status steps, then sound, popup and finish.
    ASSERT_GE(first.size(), 8) << first.join(',').toStdString();
    EXPECT_EQ(first.mid(0, 5), kStart + kMerge);
    EXPECT_EQ(first.mid(5, 2), QStringList({"sound:on", "popup"}));
    EXPECT_EQ(first.last(), QStringLiteral("finish"));
    const auto items = fDb.Items(id);
    ASSERT_FALSE(items.isEmpty());
    // The first pop-up's count must match the number of rows stored, and every one of those rows
    // must be marked new.
    EXPECT_EQ(NewCount(fRecord.popups[id].at(0)), items.size());
    for (const TStoredItem& item : items)
        EXPECT_EQ(item.status, QStringLiteral("new"));

    // The same market moment again: everything is seen, nothing announced.
    fRecord.log.clear();
    Run({id});
    EXPECT_FALSE(fRecord.log[id].contains(QStringLiteral("sound:on")));
    const auto again = fDb.Items(id);
    // A second run at the same service moment finds the same listings: the same ids, all now seen,
    // and no sound.
    EXPECT_EQ(again.keys(), items.keys());
    for (const TStoredItem& item : again)
        EXPECT_EQ(item.status, QStringLiteral("seen"));

    // Three market days on, the listings that ended are gone.
    fService.Advance(3 * 86400);
    fRecord.log.clear();
    Run({id});
    const auto later = fDb.Items(id);
    // An id counts as swept when it is among the first run's rows but not among these; at least
    // one must be.
    int swept = 0;
    for (const QString& ebayId : items.keys())
        swept += later.contains(ebayId) ? 0 : 1;
    EXPECT_GT(swept, 0);
    // Rows kept from before stay seen, and rows first found in this run are new.
    for (auto it = later.begin(); it != later.end(); ++it)
        EXPECT_EQ(it->status,
                  items.contains(it.key()) ? QStringLiteral("seen") : QStringLiteral("new"));
}

TEST_F(SearchService, ErrorAnswerIsShownReportedAndStoresNothing)
{
    // The checks below expect the service to answer category 999999 with error 37.
    const int id = AddAlert(QStringLiteral("Bad category"), QStringLiteral("clock"), [](TAlert& a) {
        a.SetCategoryID(999999);
        a.SetCategoryName(QStringLiteral("Nowhere"));
        a.SetUseCategory(true);
    });
    Run({id});
    // The run stops after "Processing data...": no optimize or check steps follow, only the error
    // pop-up.
    EXPECT_EQ(fRecord.log[id].mid(0, 4),
              kStart + QStringList({"status:Processing data...", "popup"}));
    EXPECT_EQ(fRecord.log[id].last(), QStringLiteral("finish"));
    EXPECT_TRUE(fRecord.popups[id].at(0).contains(QStringLiteral("Error: Bad category (37)")));
    EXPECT_TRUE(fDb.Ids(id).isEmpty());
    // The service writes the error to its data directory, and the code appears tab-separated
    // within a line.
    QFile reports(fService.DataDir() + QStringLiteral("/error-reports.txt"));
    ASSERT_TRUE(reports.open(QIODevice::ReadOnly));
    EXPECT_TRUE(reports.readAll().contains("\t37\t"));
}

TEST_F(SearchService, TenAlertsAtOnceEachEndWithTheirOwnRows)
{
    const QStringList keywords = {"brass clock", "ipod nano",  "lego castle", "oak table",
                                  "film camera", "vinyl jazz", "road bike",   "silver ring",
                                  "wool coat",   "chess set"};
    QList<int> ids;
    for (const QString& k : keywords)
        ids << AddAlert(k, k);
    // All ten alerts run at the same time against the one database.
    Run(ids);
    std::set<QString> tokens;
    for (int id : ids) {
        const auto items = fDb.Items(id);
        ASSERT_FALSE(items.isEmpty()) << id;
        EXPECT_EQ(NewCount(fRecord.popups[id].value(0)), items.size()) << id;
        std::set<QString> own;
        for (const TStoredItem& item : items) {
            EXPECT_EQ(item.status, QStringLiteral("new"));
            own.insert(item.token);
        }
        // Every row of an alert must carry one token, and the ten tokens must all differ, so no
        // run stored rows under another alert.
        EXPECT_EQ(own.size(), 1u) << id; // all rows from this alert's one run
        tokens.insert(*own.begin());
        // Each alert's run finishes exactly once.
        EXPECT_EQ(fRecord.log[id].count(QStringLiteral("finish")), 1);
    }
    EXPECT_EQ(tokens.size(), 10u);
}

TEST_F(SearchService, EveryRequestShapeIsSignedAndAccepted)
{
    const struct
    {
        const char* name;
        const char* keywords;
        std::function<void(TAlert&)> edit;
    } shapes[] = {
        {"misspellings", "Cat,", [](TAlert& a) { a.SetMisspellings(true); }},
        {"buy it now", "oak table",
         [](TAlert& a) {
             a.SetSearchType(1);
             a.SetListedinPaypal(true);
             a.SetMinPrice(QStringLiteral("10"));
             a.SetMaxPrice(QStringLiteral("999.50"));
             a.SetSearchDescription(true);
             a.SetCountry(QStringLiteral("Canada"));
         }},
        {"category", "ipod",
         [](TAlert& a) {
             a.SetCategoryID(293);
             a.SetCategoryName(QStringLiteral("Consumer Electronics"));
             a.SetUseCategory(true);
         }},
        {"category only", "",
         [](TAlert& a) {
             a.SetCategoryID(293);
             a.SetCategoryName(QStringLiteral("Consumer Electronics"));
             a.SetUseCategory(true);
         }},
    };
    // Each shape runs alone as its own alert. Reaching "Optimizing database..." shows that the
    // answer was accepted and went on to merging.
    for (const auto& s : shapes) {
        const int id =
            AddAlert(QString::fromLatin1(s.name), QString::fromLatin1(s.keywords), s.edit);
        Run({id});
        EXPECT_TRUE(fRecord.log[id].contains(QStringLiteral("status:Optimizing database...")))
            << s.name << ": " << fRecord.log[id].join(',').toStdString();
        EXPECT_EQ(fRecord.log[id].last(), QStringLiteral("finish")) << s.name;
    }
    // The longest addresses the program makes (half a megabyte) are answered and merged too.
    for (const auto& [name, alert] : LongestAlerts()) {
        // Each longest alert is rebuilt from its keywords and misspellings flag only, and it must
        // also store items.
        const int id = AddAlert(name, alert.Keywords(),
                                [&](TAlert& a) { a.SetMisspellings(alert.Misspellings()); });
        Run({id});
        EXPECT_TRUE(fRecord.log[id].contains(QStringLiteral("status:Optimizing database...")))
            << name.toStdString() << ": " << fRecord.log[id].join(',').toStdString();
        EXPECT_FALSE(fDb.Items(id).isEmpty()) << name.toStdString();
    }
}
