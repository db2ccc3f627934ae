/*
 * Serves the main window: reading alerts and their stored items, deleting an alert with its items,
 * and building the results view. LoadResults ties the others together. It loads the alert,
 * measures from the start time for search type 1 and from the end time otherwise, and loads the
 * items with the buy-now filter for that type. It keeps only items younger than the alert's window
 * and counts those whose stored time does not read.
 */
#include "untAlertList.h"

#include "untDateFunctions.h"
#include "untLog.h"
#include "untStore.h"

std::vector<TAlert> LoadAlertList(TConnection& connection)
{
    std::vector<TAlert> alerts;
    TQuery query(connection);
    OpenQuery(&query, Sql::kAlertsByName, 0, {});
    // OpenQuery leaves the query inactive on failure, which reads as an empty list.
    if (!query.Active())
        return alerts;
    alerts.reserve(static_cast<size_t>(query.RecordCount()));
    for (; !query.Eof(); query.Next())
        alerts.push_back(TAlert::Create(query));
    return alerts;
}

// Only EDatabaseError is caught and logged; the result is then a default TAlert with id 0.
TAlert LoadAlertById(TConnection& connection, int alertId)
{
    TQuery query(connection);
    try {
        query.SetSQL(Sql::kAlertByIdNamed);
        query.SetParam(QStringLiteral("ID"), alertId);
        query.Open();
        return TAlert::Create(query);
    } catch (const EDatabaseError& e) {
        siMain.LogString("SQL Query ERROR", QString::fromUtf8(e.what()));
    }
    return TAlert();
}

int DeleteAlertAndItems(TConnection& connection, int alertId)
{
    TQuery query(connection);
    // The alert goes first, and its items are deleted only when that succeeded; a failure on the
    // items still returns its code, with the alert already gone.
    ExecQuery(&query, Sql::kDeleteAlert, 1, {alertId});
    if (query.LastErrorCode() != 0)
        return query.LastErrorCode();
    ExecQuery(&query, Sql::kDeleteAlertItems, 1, {alertId});
    return query.LastErrorCode();
}

std::vector<TStoredResult> LoadAlertItems(TConnection& connection, int alertId, bool buyNowOnly)
{
    std::vector<TStoredResult> items;
    TQuery query(connection);
    // The Buy It Now condition is appended to the statement text.
    OpenQuery(&query, buyNowOnly ? Sql::kAlertItems + Sql::kBuyNowOnly : Sql::kAlertItems, 1,
              {alertId});
    if (!query.Active())
        return items;
    items.reserve(static_cast<size_t>(query.RecordCount()));
    for (; !query.Eof(); query.Next()) {
        TStoredResult r;
        r.ebayId = query.FieldAsString(QStringLiteral("ebayid"));
        r.pic = query.FieldAsString(QStringLiteral("pic"));
        r.title = query.FieldAsString(QStringLiteral("auctiontitle"));
        r.itemUrl = query.FieldAsString(QStringLiteral("itemurl"));
        r.price = query.FieldAsString(QStringLiteral("price"));
        r.buyNow = query.FieldAsString(QStringLiteral("buynow"));
        r.currency = query.FieldAsString(QStringLiteral("sCurren"));
        r.bidCount = query.FieldAsString(QStringLiteral("bidcount"));
        r.status = query.FieldAsString(QStringLiteral("status"));
        r.localStart = query.FieldAsString(QStringLiteral("LocalST"));
        r.localEnd = query.FieldAsString(QStringLiteral("LocalET"));
        items.push_back(std::move(r));
    }
    return items;
}

TResults LoadResults(TConnection& connection, int alertId, const QDateTime& now)
{
    TResults results;
    results.alert = LoadAlertById(connection, alertId);
    // Search type 1 is Buy It Now: such items are timed from their start and must carry a buy-now
    // price; every other type is timed from its end.
    const bool buyItNow = results.alert.SearchType() == 1;
    results.timeHeader = buyItNow ? QStringLiteral(" Started ") : QStringLiteral(" Ending ");
    results.timeColumn = buyItNow ? QStringLiteral("localST") : QStringLiteral("localET");
    results.extraCondition = buyItNow ? Sql::kBuyNowOnly : QString();
    siMain.LogString("sgResults Cell 5", results.timeHeader);
    siMain.LogString("tCol", results.timeColumn);
    siMain.LogString("sExt", results.extraCondition);

    const std::vector<TStoredResult> items =
        LoadAlertItems(connection, results.alert.Id(), buyItNow);
    results.storedCount = static_cast<int>(items.size());
    siMain.LogInt("Count of results", results.storedCount);
    const qint64 window = results.alert.StartedWithinSeconds();
    results.rows.reserve(items.size());
    for (const TStoredResult& item : items) {
        const QDateTime time = LocalTimeFromText(buyItNow ? item.localStart : item.localEnd);
        if (!time.isValid()) {
            // One damaged row must not hide the others.
            siMain.LogString("Unreadable time of item", item.ebayId);
            ++results.unreadable;
            continue;
        }
        const qint64 age = SecondsBetween(now, time);
        // Items at or beyond the window are dropped: with a window of 3600 seconds, an age of 3599
        // is kept and 3600 is not.
        if (age >= window)
            continue;
        // isNew holds only for a status of exactly "new".
        results.rows.push_back({item, age, item.status == QLatin1String("new")});
    }
    return results;
}

QString ResultTitleCell(const QString& itemUrl, const QString& title)
{
    // Escaping both values keeps a quote in the address from closing the href attribute and makes
    // markup in a title show as text.
    return QStringLiteral("<a href=\"") + itemUrl.toHtmlEscaped() + QStringLiteral("\">") +
           title.toHtmlEscaped() + QStringLiteral("</a>");
}
