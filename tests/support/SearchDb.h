/*
 * Gives each TSearchDb a fresh database in a temporary folder. The constructor builds the schema
 * in DB.mdb and opens one connection that AddAlert and Items share. AddAlert stores an alert
 * through TAlert::CreateNew and, when an edit callback is given, saves it again after the edit.
 * Items reads the alert's stored rows back through the kAlertItems query, keyed by ebay id.
 * QTemporaryDir removes the folder when the object goes.
 */
#pragma once

// A scratch database with alerts, and readers of an alert's stored items, for search tests and
// benchmarks.

#include "cls.Alert.h"
#include "untStore.h"

#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Lets the test framework show QString values in failure messages as quoted text instead of raw
// bytes.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

struct TStoredItem
{
    QString status;
    QString price;
    QString bidCount;
    QString token;
    QString currency;
    QString picture;
    QString localEnd;
    QString title;
};

class TSearchDb
{
public:
    TSearchDb()
    {
        // fDir is built before this body runs because it is declared first, so its path is ready
        // here.
        fFile = fDir.path() + QStringLiteral("/DB.mdb");
        CreateSchema(fFile);
        fConnection.Open(fFile);
    }

    TConnection& Connection() { return fConnection; }
    QString File() const { return fFile; }

    // A saved alert; `edit` sets its filters before it is stored.
    int AddAlert(const QString& name, const QString& keywords,
                 const std::function<void(TAlert&)>& edit = {})
    {
        TQuery q(fConnection);
        TAlert alert = TAlert::CreateNew(q, name, keywords, QStringLiteral("United States"));
        if (edit) {
            edit(alert);
            alert.Save(q);
        }
        return alert.Id();
    }

    // The alert's items by eBay id.
    QMap<QString, TStoredItem> Items(int alertId)
    {
        QMap<QString, TStoredItem> items;
        TQuery q(fConnection);
        OpenQuery(&q, Sql::kAlertItems, 1, {alertId});
        for (; !q.Eof(); q.Next()) {
            // Keyed by ebayid through QMap::insert, so a second row with the same id replaces the
            // first.
            items.insert(q.FieldAsString(QStringLiteral("ebayid")),
                         {q.FieldAsString(QStringLiteral("status")),
                          q.FieldAsString(QStringLiteral("price")),
                          q.FieldAsString(QStringLiteral("bidcount")),
                          q.FieldAsString(QStringLiteral("token")),
                          q.FieldAsString(QStringLiteral("sCurren")),
                          q.FieldAsString(QStringLiteral("pic")),
                          q.FieldAsString(QStringLiteral("localET")),
                          q.FieldAsString(QStringLiteral("auctiontitle"))});
        }
        return items;
    }

    // The keys come back sorted as strings, so "10" comes before "9".
    QStringList Ids(int alertId) { return Items(alertId).keys(); }

private:
    QTemporaryDir fDir;
    QString fFile;
    // Declared after fDir, so the connection is closed before the folder is removed.
    TConnection fConnection;
};
