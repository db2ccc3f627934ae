#pragma once

#include "cls.Alert.h"

#include <QDateTime>
#include <QString>

#include <vector>

class TConnection;

// What the main window reads and deletes, by the store's statements; failures are logged, and
// read as an empty result.

// Every alert, ordered by name (ignoring case).
std::vector<TAlert> LoadAlertList(TConnection& connection);

// The alert, or an empty record (id 0) when there is none.
TAlert LoadAlertById(TConnection& connection, int alertId);

// Deletes the alert and every item it found; nothing is asked. Returns 0, or the store's code of
// the statement that failed (StoreFailureReason tells it); the items stay when the alert does.
int DeleteAlertAndItems(TConnection& connection, int alertId);

// One stored item of an alert (table `auctions`).
struct TStoredResult
{
    QString ebayId;
    QString pic;
    QString title;
    QString itemUrl;
    QString price;
    QString buyNow;
    QString currency;
    QString bidCount;
    QString status;
    QString localStart;
    QString localEnd;
};

// The alert's items in the store's order; for Buy It Now alerts only those with a buy-now price.
std::vector<TStoredResult> LoadAlertItems(TConnection& connection, int alertId, bool buyNowOnly);

// An item as the results show it: its age in whole seconds, counted from its local start (Buy It
// Now) or end (any other search type).
struct TResultRow
{
    TStoredResult item;
    qint64 age = 0;
    bool isNew = false; // found for the first time by the latest search
};

struct TResults
{
    TAlert alert;                 // empty (id 0) when the alert no longer exists
    QString timeHeader;           // " Started " or " Ending "
    QString timeColumn;           // "localST" or "localET"
    QString extraCondition;       // the statement's addition for Buy It Now, or empty
    int storedCount = 0;          // items the statement returned
    std::vector<TResultRow> rows; // inside the alert's time window, in the store's order
    int unreadable = 0;           // items skipped because their stored time did not read
};

// The results of the alert at local time `now`.
TResults LoadResults(TConnection& connection, int alertId, const QDateTime& now);

// The title cell of the results table: a link to the item page with the title as its text, both
// HTML-escaped (they come from the network).
QString ResultTitleCell(const QString& itemUrl, const QString& title);
