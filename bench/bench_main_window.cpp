// Main window figures: ShowResults of 100 items (table and page, no pictures), one sweep of 500
// alerts, and the start to the shown window with 200 alerts and 20,000 stored items.
#include "TestEnv.h"
#include "frmMain.h"
#include "untClock.h"
#include "untDateFunctions.h"
#include "untGlobals.h"
#include "untMessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

class TTickClock : public TClock
{
public:
    std::uint32_t TickCount() const override { return fTick; }
    std::uint32_t fTick = 1000;
};

// Alerts "Alert 000".. with `items` stored items each, ending within the next day.
void Populate(TConnection& connection, int alerts, int items)
{
    const QDateTime now = QDateTime::currentDateTime();
    TConnection::Transaction transaction(connection);
    TQuery q(connection);
    for (int a = 0; a < alerts; ++a) {
        TAlert alert =
            TAlert::CreateNew(q, QStringLiteral("Alert %1").arg(a, 3, 10, QChar('0')),
                              QStringLiteral("brass lamp"), QStringLiteral("United States"));
        alert.SetStartedWithin(6);
        alert.SetAutomaticMode(true);
        alert.SetAutomaticInterval(a % 5);
        alert.Save(q);
        for (int i = 0; i < items; ++i) {
            const QString id = QString::number(110551234567LL + a * 1000 + i);
            ExecQuery(&q, Sql::kInsertItem, 15,
                      {alert.Id(), QString(), id, QString(), LocalTimeToText(now.addDays(-1)),
                       QString(), LocalTimeToText(now.addSecs(60 + i * 700)),
                       QStringLiteral("Vintage brass desk lamp & shade, working %1").arg(i),
                       QString(QStringLiteral("https://www.ebay.com/itm/") + id),
                       QStringLiteral("%1.50").arg(i + 3),
                       i % 3 ? QStringLiteral("%1.00").arg(i + 20) : QString(),
                       i % 2 ? QStringLiteral("GBP") : QStringLiteral("USD"),
                       QString::number(i % 17), QStringLiteral("TOKEN0000000"),
                       i % 4 ? QStringLiteral("seen") : QStringLiteral("new")});
        }
    }
    transaction.Commit();
}

void BM_ShowResults100Items(benchmark::State& state)
{
    TTestEnv env;
    TfMain w;
    Populate(w.Connection(), 1, 100);
    w.LoadAlerts();
    const int id = w.Scheduler().Row(0).id;
    for (auto _ : state)
        w.ShowResults(id);
    state.counters["rows"] = w.findChild<TStringGrid*>("sgResultGrid")->rowCount();
}
BENCHMARK(BM_ShowResults100Items)->Unit(benchmark::kMillisecond);

// The same while the page is the view on screen: it is opened and laid out at once.
void BM_ShowResults100ItemsPageShown(benchmark::State& state)
{
    TTestEnv env;
    TfMain w;
    Populate(w.Connection(), 1, 100);
    w.LoadAlerts();
    w.show();
    w.aTextImageViewExecute();
    QCoreApplication::processEvents();
    const int id = w.Scheduler().Row(0).id;
    for (auto _ : state) {
        w.ShowResults(id);
        QCoreApplication::processEvents(); // layout and paint
    }
}
BENCHMARK(BM_ShowResults100ItemsPageShown)->Unit(benchmark::kMillisecond);

void BM_SweepOf500Alerts(benchmark::State& state)
{
    TTestEnv env;
    TTickClock clock;
    TClock::SetCurrent(&clock);
    {
        TfMain w;
        Populate(w.Connection(), 500, 0);
        w.LoadAlerts();
        w.show();
        QCoreApplication::processEvents();
        for (auto _ : state) {
            // Every countdown text changes from one sweep to the next, as in the program.
            clock.fTick += 5000;
            if (clock.fTick > 250000) {
                state.PauseTiming();
                clock.fTick = 1000;
                w.LoadAlerts(); // no alert becomes due while measuring
                state.ResumeTiming();
            }
            w.tmLoopItemTimeTimer();
            if (state.range(0)) {
                QCoreApplication::processEvents(); // the repaint the sweep causes
            }
        }
    }
    TClock::SetCurrent(nullptr);
}
// Argument 1: with the repaint of the list that follows the sweep.
BENCHMARK(BM_SweepOf500Alerts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// From the start of the window's creation (data folder, compaction of the database, the list)
// to the window shown and painted once.
void BM_StartToShownWindow(benchmark::State& state)
{
    TTestEnv env;
    {
        TfMain w;
        Populate(w.Connection(), 200, 100);
    }
    for (auto _ : state) {
        auto w = std::make_unique<TfMain>();
        w->ShowAtStart();
        QCoreApplication::processEvents();
        state.PauseTiming();
        w.reset();
        TebayAuctionsFetch::EndShutdown();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToShownWindow)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TMessageBox::SetAnswering(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
