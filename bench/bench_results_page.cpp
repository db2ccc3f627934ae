// The results page of one alert: the rows of 100 items and the filled template, as every
// ShowResults builds them (reading the affiliate settings for each item's link).
#include "TestEnv.h"
#include "untResultsPage.h"

#include <QFile>

#include <benchmark/benchmark.h>

namespace {

QList<TResultPageItem> Items(int count)
{
    QList<TResultPageItem> items;
    for (int i = 0; i < count; ++i)
        items.append({QString::number(110551234567LL + i),
                      QStringLiteral("Vintage brass desk lamp & shade, working <%1>").arg(i),
                      QString::number(i % 17), QStringLiteral("%1.50").arg(i + 3),
                      i % 3 ? QStringLiteral("%1.00").arg(i + 20) : QString(),
                      i % 2 ? QStringLiteral("GBP") : QStringLiteral("USD"),
                      QStringLiteral("127.0.0.1:8470/img/%1.png").arg(110551234567LL + i)});
    return items;
}

QString Template()
{
    QFile file(QStringLiteral(BIDLARK_TEST_DATA "/../../resources/_mytmpf.dat"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A link of the page: only the string work, the settings read once (the floor).
void BM_ItemLink(benchmark::State& state)
{
    TTestEnv env;
    for (auto _ : state)
        benchmark::DoNotOptimize(ItemLink(QStringLiteral("110551234567")));
}
BENCHMARK(BM_ItemLink)->Unit(benchmark::kMicrosecond);

void BM_PageOf100Items(benchmark::State& state)
{
    TTestEnv env;
    const QList<TResultPageItem> items = Items(100);
    const QString templateText = Template();
    for (auto _ : state) {
        QStringList lines;
        for (const TResultPageItem& item : items)
            lines += ResultPageRow(item, QStringLiteral("1h 2m 3s"));
        const QString rows = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        benchmark::DoNotOptimize(FillResultTemplate(templateText, rows));
    }
    state.SetLabel("100 items");
}
BENCHMARK(BM_PageOf100Items)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
