/*
 * Tests the alert scheduler against a test clock whose tick count each test sets by hand, so
 * countdowns are checked to the millisecond. CountdownText and IsSchedulable are checked as free
 * functions. The fixture adds alerts to a test database and loads their list into a TScheduler.
 * Each test then moves the clock and drives Sweep, SetStatus, Finish and Reorder, and Sweep
 * reports the ids of rows whose interval has run out.
 */
#include "SearchDb.h"
#include "TestClock.h"
#include "untAlertList.h"
#include "untScheduler.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The tick count is set by the test, so that countdowns run exactly, across its wrap.
class TTickClock : public TTestClock
{
public:
    std::uint32_t TickCount() const override { return fTick; }
    void SetTick(std::uint32_t tick) { fTick = tick; }
    // Unsigned addition wraps modulo 2^32, so Advance can carry the tick past 0xFFFFFFFF to small
    // values, as a real tick counter does.
    void Advance(std::uint32_t ms) { fTick += ms; }

private:
    std::uint32_t fTick = 0;
};

class SchedulerTest : public ::testing::Test
{
protected:
    // Alerts named "a<interval index>" with automatic mode on, or off for index -1.
    void Load(const QList<int>& intervals)
    {
        // Alert i gets the interval index intervals[i]; a negative entry turns automatic mode off
        // and stores index 0, since max(0, -1) is 0.
        for (int i = 0; i < intervals.size(); ++i)
            fDb.AddAlert(QStringLiteral("a%1").arg(i), QStringLiteral("k"), [&](TAlert& a) {
                a.SetAutomaticMode(intervals[i] >= 0);
                a.SetAutomaticInterval(std::max(0, intervals[i]));
            });
        fScheduler.Load(LoadAlertList(fDb.Connection()));
    }

    TTickClock fClock;
    // The scope takes fClock's address, so fClock must be declared first; members are destroyed in
    // reverse order, so the scope ends before the clock does.
    TClockScope fScope{&fClock};
    TSearchDb fDb;
    TScheduler fScheduler;
};

} // namespace

TEST(Countdown, TextUsesTheListsDivisors)
{
    const struct
    {
        std::uint32_t remaining;
        const char* text;
    } cases[] = {
        {299200, "4 minute(s) and 59 seconds"}, {899200, "15 minute(s) and 0 seconds"},
        {3599200, "0 minute(s) and 2 seconds"}, {59940, "1 minute(s) and 0 seconds"},
        {998, "0 minute(s) and 0 seconds"},     {999, "0 minute(s) and 1 seconds"},
    };
    // 998 and 999 bracket the point where a second starts to be shown; 299200 is what remains 800
    // ms after a five-minute countdown starts, as the sweep test below relies on.
    for (const auto& c : cases)
        EXPECT_EQ(CountdownText(c.remaining), QString::fromLatin1(c.text)) << c.remaining;
}

TEST(Countdown, OnlyIdleAndCountdownsAreSchedulable)
{
    // Countdown texts and the exact word Idle are schedulable; lowercase idle, the empty text and
    // every working or error status are not.
    for (const char* text : {"Idle", "4 minute(s) and 59 seconds", "0 minute(s) and 0 seconds"})
        EXPECT_TRUE(IsSchedulable(QString::fromLatin1(text))) << text;
    for (const char* text :
         {"", "idle", "Loading settings", "Fetching data", "Error - waiting 10 sec",
          "Processing data...", "Optimizing database...", "Checking for new auctions..."})
        EXPECT_FALSE(IsSchedulable(QString::fromLatin1(text))) << text;
}

TEST_F(SchedulerTest, LoadListsAlertsByNameIdleWithTheirIntervals)
{
    fClock.SetTick(1234);
    fDb.AddAlert(QStringLiteral("beta"), QStringLiteral("b"), [](TAlert& a) {
        a.SetAutomaticMode(true);
        a.SetAutomaticInterval(4);
    });
    fDb.AddAlert(QStringLiteral("Alpha"), QStringLiteral("a"));
    fDb.AddAlert(QStringLiteral("gamma"), QStringLiteral("g"), [](TAlert& a) {
        a.SetAutomaticMode(true);
        a.SetAutomaticInterval(9); // not a listed interval: never automatic
    });
    // Rows come out by name (Alpha, beta, gamma), not in the order the alerts were added.
    fScheduler.Load(LoadAlertList(fDb.Connection()));
    ASSERT_EQ(fScheduler.Count(), 3);
    EXPECT_EQ(fScheduler.Row(0).name, QStringLiteral("Alpha"));
    EXPECT_EQ(fScheduler.Row(1).name, QStringLiteral("beta"));
    EXPECT_EQ(fScheduler.Row(1).keywords, QStringLiteral("b"));
    // Interval index 4 gives 3600000 ms; gamma's unlisted index leaves its interval at 0.
    EXPECT_EQ(fScheduler.Row(1).interval, 3600000);
    EXPECT_EQ(fScheduler.Row(2).interval, 0);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(fScheduler.Row(row).status, kStatusIdle);
        EXPECT_EQ(fScheduler.Row(row).countdownStart, 1234u);
    }
}

// The first sweep comes 800 ms after the load; a 5-minute alert is due at exactly 300000 ms, on
// either side of the tick count's sign bit and of its wrap to 0.
TEST_F(SchedulerTest, AlertStartsExactlyAtItsIntervalAcrossTheTickWrap)
{
    Load({0, -1});
    for (const std::uint32_t start :
         {1000u, 0x7FFFFFFFu - 1000, 0xFFFFFFFFu - 1000, 0xFFFFFFFFu - 299999}) {
        fClock.SetTick(start);
        // Reloading restarts every countdown at the new start tick.
        fScheduler.Load(LoadAlertList(fDb.Connection()));
        ASSERT_EQ(fScheduler.Count(), 2);
        const int id = fScheduler.Row(0).id;

        fClock.Advance(800);
        EXPECT_TRUE(fScheduler.Sweep().empty());
        // After 800 ms, 299200 ms remain, shown as 4 minutes and 59 seconds; the alert with
        // automatic mode off stays idle.
        EXPECT_EQ(fScheduler.Row(0).status, QStringLiteral("4 minute(s) and 59 seconds")) << start;
        EXPECT_EQ(fScheduler.Row(1).status, kStatusIdle);

        fClock.SetTick(start + 299999);
        EXPECT_TRUE(fScheduler.Sweep().empty()) << "one millisecond early, start " << start;
        EXPECT_EQ(fScheduler.Row(0).status, QStringLiteral("0 minute(s) and 0 seconds"));

        fClock.SetTick(start + 300000);
        EXPECT_EQ(fScheduler.Sweep(), std::vector<int>{id}) << start;
        // The sweep leaves a due row as it was: the search's first report marks it busy.
        EXPECT_EQ(fScheduler.Row(0).countdownStart, start);
    }
}

TEST_F(SchedulerTest, BusyRowsAreSkippedUntilTheirRunFinishes)
{
    // Starting near the top of the range makes the 400000 ms advance wrap: 0xFFFFF000 + 400000 is
    // 395904 in 32 bits.
    fClock.SetTick(0xFFFFF000u);
    Load({0, 0});
    const int busy = fScheduler.Row(0).id;
    const int other = fScheduler.Row(1).id;
    // SetStatus returns 0 for a known id and -1 for an id that no row has.
    EXPECT_EQ(fScheduler.SetStatus(busy, QStringLiteral("Fetching data")), 0);
    EXPECT_EQ(fScheduler.SetStatus(9999, QStringLiteral("Fetching data")), -1);

    fClock.Advance(400000);
    // Both five-minute rows are overdue, but only the row that is not busy is reported.
    EXPECT_EQ(fScheduler.Sweep(), std::vector<int>{other});
    EXPECT_EQ(fScheduler.Row(0).status, QStringLiteral("Fetching data"));

    // Finishing restarts the countdown at once: "Idle" is never seen.
    EXPECT_EQ(fScheduler.Finish(busy), 0);
    EXPECT_EQ(fScheduler.Row(0).countdownStart, fClock.TickCount());
    EXPECT_EQ(fScheduler.Row(0).status, QStringLiteral("5 minute(s) and 0 seconds"));
    EXPECT_EQ(fScheduler.Finish(9999), -1);
}

TEST_F(SchedulerTest, ReorderFollowsTheSortedListAndKeepsEachRecord)
{
    Load({0, 1, -1});
    const TAlertRow first = fScheduler.Row(0);
    const TAlertRow last = fScheduler.Row(2);
    fScheduler.SetStatus(last.id, QStringLiteral("Fetching data"));
    // a1's id is left out of the order, yet the count stays 3 and a1 still ends up in the last
    // row.
    fScheduler.Reorder({last.id, first.id, 0}); // 0: the empty row of an empty list
    ASSERT_EQ(fScheduler.Count(), 3);
    EXPECT_EQ(fScheduler.Row(0).id, last.id);
    EXPECT_EQ(fScheduler.Row(0).status, QStringLiteral("Fetching data"));
    // Moved rows carry their own interval and status, not those of the row whose place they take.
    EXPECT_EQ(fScheduler.Row(1).interval, first.interval);
    EXPECT_EQ(fScheduler.RowOf(first.id), 1);
    EXPECT_EQ(fScheduler.Row(2).name, QStringLiteral("a1")) << "an unnamed row keeps its record";
}
