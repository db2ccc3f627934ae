#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

class TAlert;

// One row of the alerts list, which is the scheduler's record of one alert. There is no other
// scheduler state: the status text doubles as the mark that a search of the alert is running.
struct TAlertRow
{
    int id = 0;
    QString name;
    QString keywords;
    QString status;
    std::uint32_t countdownStart = 0; // tick count when the countdown began
    int interval = 0;                 // ms; 0 = never searched automatically
};

inline const QString kStatusIdle = QStringLiteral("Idle");

// A row may be scheduled while it counts down or is idle; any other text (a search's progress,
// an empty cell) means a search of the alert is running.
bool IsSchedulable(const QString& status);

// "m minute(s) and s seconds" for the time left. The divisors 59940 and 999 (not 60000 and
// 1000) are the list's long-standing arithmetic, kept so that the texts stay as users know them.
QString CountdownText(std::uint32_t remainingMs);

// The alerts list's rows in display order, and the sweep over them. Times come from
// TClock::Current(), so tests drive it exactly, across the wrap of the 32-bit tick count.
class TScheduler
{
public:
    // Every row "Idle" with its countdown starting now.
    void Load(const std::vector<TAlert>& alerts);

    int Count() const { return static_cast<int>(fRows.size()); }
    const TAlertRow& Row(int row) const { return fRows[static_cast<size_t>(row)]; }
    // The row of the alert, -1 when it is not listed.
    int RowOf(int alertId) const;

    // One step for one row: the status shows the time left, or stays "Idle" for interval 0, or
    // the row is left alone while busy. True when the alert is due: the caller starts a search,
    // whose first status report marks the row busy.
    bool UpdateRow(int row);
    // UpdateRow on every row in order; the ids of the alerts that are due.
    std::vector<int> Sweep();

    // A search's progress text; -1 when the alert has no row.
    int SetStatus(int alertId, const QString& status);
    // The search ended: the countdown starts again now. The row, or -1.
    int Finish(int alertId);

    // The list was sorted: the rows follow the given order of alert ids.
    void Reorder(const QList<int>& alertIds);

private:
    std::vector<TAlertRow> fRows;
};
