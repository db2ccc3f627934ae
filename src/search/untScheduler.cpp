/*
 * Keeps the alerts list's rows and decides, row by row, when an alert's search is due. Load fills
 * the rows. Sweep calls UpdateRow on each row and returns the due ids. SetStatus writes a running
 * search's progress, and Finish restarts the countdown. The status text is the only thing that
 * tells a counting-down or idle row from a busy one.
 */
#include "untScheduler.h"

#include "cls.Alert.h"
#include "untClock.h"

bool IsSchedulable(const QString& status)
{
    // The countdown text from CountdownText is the only status that holds "minute(s)", so rows
    // that count down or are idle are the schedulable ones.
    return status.contains(QLatin1String("minute(s)")) || status == kStatusIdle;
}

QString CountdownText(std::uint32_t remainingMs)
{
    // Both counts are taken modulo 60: 90000 ms gives 90000/59940 = 1 minute and 90000/999 = 90,
    // 90 % 60 = 30 seconds. Whole hours do not show.
    const std::uint32_t m = (remainingMs / 59940) % 60;
    const std::uint32_t s = (remainingMs / 999) % 60;
    return QString::number(m) + QStringLiteral(" minute(s) and ") + QString::number(s) +
           QStringLiteral(" seconds");
}

void TScheduler::Load(const std::vector<TAlert>& alerts)
{
    // All rows share one start, so each alert's first search comes a full interval after loading.
    const std::uint32_t now = TClock::Current().TickCount();
    fRows.clear();
    fRows.reserve(alerts.size());
    for (const TAlert& alert : alerts)
        fRows.push_back(
            {alert.Id(), alert.Name(), alert.Keywords(), kStatusIdle, now, alert.IntervalMs()});
}

int TScheduler::RowOf(int alertId) const
{
    for (size_t i = 0; i < fRows.size(); ++i)
        if (fRows[i].id == alertId)
            return static_cast<int>(i);
    return -1;
}

bool TScheduler::UpdateRow(int row)
{
    if (row < 0 || row >= Count())
        return false;
    TAlertRow& r = fRows[static_cast<size_t>(row)];
    // A busy row is left untouched, so its progress text is not overwritten.
    if (!IsSchedulable(r.status))
        return false;
    if (r.interval <= 0) {
        r.status = kStatusIdle;
        return false;
    }
    // Unsigned difference: right across the wrap of the tick count at 2^32 (and past 2^31).
    const std::uint32_t elapsed = TickDiff(TClock::Current().TickCount(), r.countdownStart);
    const auto interval = static_cast<std::uint32_t>(r.interval);
    if (elapsed < interval) {
        r.status = CountdownText(interval - elapsed);
        return false;
    }
    // When the row is due its status is not changed, so it is due again on every sweep until
    // SetStatus writes a text without "minute(s)".
    return true;
}

std::vector<int> TScheduler::Sweep()
{
    std::vector<int> due;
    for (int row = 0; row < Count(); ++row)
        if (UpdateRow(row))
            due.push_back(fRows[static_cast<size_t>(row)].id);
    return due;
}

int TScheduler::SetStatus(int alertId, const QString& status)
{
    const int row = RowOf(alertId);
    if (row >= 0)
        fRows[static_cast<size_t>(row)].status = status;
    return row;
}

int TScheduler::Finish(int alertId)
{
    const int row = RowOf(alertId);
    if (row < 0)
        return row;
    TAlertRow& r = fRows[static_cast<size_t>(row)];
    r.countdownStart = TClock::Current().TickCount();
    r.status = kStatusIdle;
    // Turns "Idle" straight into the countdown text for the full interval, or keeps "Idle" when
    // the interval is 0. Its result is not used.
    UpdateRow(row);
    return row;
}

void TScheduler::Reorder(const QList<int>& alertIds)
{
    std::vector<TAlertRow> ordered;
    ordered.reserve(fRows.size());
    std::vector<bool> taken(fRows.size(), false);
    for (const int id : alertIds) {
        const int row = RowOf(id);
        // Unknown ids and repeated ids are skipped, so each row is taken once.
        if (row >= 0 && !taken[static_cast<size_t>(row)]) {
            ordered.push_back(fRows[static_cast<size_t>(row)]);
            taken[static_cast<size_t>(row)] = true;
        }
    }
    // Rows the order did not name keep their place after the named ones.
    for (size_t i = 0; i < fRows.size(); ++i)
        if (!taken[i])
            ordered.push_back(fRows[i]);
    fRows = std::move(ordered);
}
