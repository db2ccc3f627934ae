/*
 * Checks that TebayAuctionsFetch::WaitForRunning processes events only with user input excluded
 * while it waits for a run to end. A recording dispatcher, installed before the application is
 * built, logs the flags of every processEvents call and delivers posted events, so the run's
 * hand-overs still reach the recorder.
 */
#include "FetchRecorder.h"
#include "SearchDb.h"
#include "TestEnv.h"
#include "cls.ebayAuctionsFetch.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Records the flags of every processEvents of the thread; runs posted events, nothing else.
class TRecordingDispatcher : public QAbstractEventDispatcher
{
public:
    // Returns false after delivering posted events; timers and sockets are ignored, so posted
    // events are all that ever run.
    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        fFlags.push_back(flags);
        QCoreApplication::sendPostedEvents();
        return false;
    }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return true; }
    bool unregisterTimers(QObject*) override { return true; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}

    std::vector<QEventLoop::ProcessEventsFlags> fFlags;
};
} // namespace

// A click while the program quits must not reach the window it is tearing down: the wait runs
// the runs' hand-overs, and no user input.
TEST(WorkerQuit, WaitForRunningRunsTheHandOversWithoutUserInput)
{
    auto* dispatcher = new TRecordingDispatcher;
    // Set before QCoreApplication is built so the application's thread uses this dispatcher.
    QCoreApplication::setEventDispatcher(dispatcher);
    int argc = 1;
    char name[] = "bidlark-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    TTestEnv env;
    TSearchDb db;
    // With no keywords the run ends without contacting the unused address.
    const int id = db.AddAlert(QStringLiteral("Nothing to ask"), QString());
    TFetchRecord record;
    TFetchRecorder reports(&record);
    ASSERT_TRUE(TebayAuctionsFetch::Create(id, db.Connection(), &reports, &reports,
                                           QStringLiteral("http://127.0.0.1:1")));
    EXPECT_TRUE(TebayAuctionsFetch::WaitForRunning(20000));
    EXPECT_EQ(record.log[id], QStringList({"status:Loading settings", "popup", "finish"}));
    ASSERT_FALSE(dispatcher->fFlags.empty());
    // Every recorded call, not just some, must carry ExcludeUserInputEvents.
    for (const QEventLoop::ProcessEventsFlags flags : dispatcher->fFlags)
        EXPECT_TRUE(flags.testFlag(QEventLoop::ExcludeUserInputEvents));
    // Runs pending deleteLater deletions while the application still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
