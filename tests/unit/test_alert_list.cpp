/*
 * Checks how the results view is built from stored items. LoadResults reads an alert and its items
 * as of a given moment and keeps only those inside the alert's time window; DeleteAlertAndItems
 * removes an alert together with its items; ResultTitleCell builds the HTML link for an item's
 * title. Items are inserted with times relative to kNow, so every age in the expectations follows
 * from the offsets passed to AddItem.
 */
#include "SearchDb.h"
#include "untAlertList.h"
#include "untDateFunctions.h"

#include <gtest/gtest.h>

namespace {

// Fixed clock passed to LoadResults in place of the current time, so the ages do not depend on
// when the test runs.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0, 0));

class AlertListTest : public ::testing::Test
{
protected:
    // An item whose local start and end lie `startAgo` seconds before and `endIn` seconds after
    // kNow.
    void AddItem(int alertId, const QString& ebayId, qint64 startAgo, qint64 endIn,
                 const QString& buyNow = QString(), const QString& status = QStringLiteral("new"),
                 const QString& title = QStringLiteral("Title"))
    {
        // Inserts through the shared 15-parameter item statement; the start and end times go in as
        // local-time text built from kNow.
        TQuery q(fDb.Connection());
        ExecQuery(&q, Sql::kInsertItem, 15,
                  {alertId, QStringLiteral("pics.example/1.jpg"), ebayId, QString(),
                   LocalTimeToText(kNow.addSecs(-startAgo)), QString(),
                   LocalTimeToText(kNow.addSecs(endIn)), title,
                   QString(QStringLiteral("http://item.example/") + ebayId), QStringLiteral("1.00"),
                   buyNow, QStringLiteral("USD"), QStringLiteral("2"),
                   QStringLiteral("TOKEN0000000"), status});
    }

    TSearchDb fDb;
};

} // namespace

TEST_F(AlertListTest, ResultsKeepItemsInsideTheWindowByTheSearchTypesTime)
{
    const int auctions = fDb.AddAlert(QStringLiteral("Auctions"), QStringLiteral("a"),
                                      [](TAlert& a) { a.SetStartedWithin(0); }); // 300 s
    // An auction alert measures time to the end. 299 s left is inside the 300 s window and exactly
    // 300 s is outside, so the bound itself is excluded. An end 120 s in the past is kept with age
    // 120, so the age is the distance in either direction.
    AddItem(auctions, QStringLiteral("1"), 5000, 299);
    AddItem(auctions, QStringLiteral("2"), 5000, 300, QString(), QStringLiteral("seen"));
    AddItem(auctions, QStringLiteral("3"), 5000, -120); // ended two minutes ago
    const TResults a = LoadResults(fDb.Connection(), auctions, kNow);
    EXPECT_EQ(a.alert.Name(), QStringLiteral("Auctions"));
    EXPECT_EQ(a.timeHeader, QStringLiteral(" Ending "));
    // storedCount counts the alert's stored items that fit its search type, whether or not they
    // fall inside the window: all three here.
    EXPECT_EQ(a.storedCount, 3);
    ASSERT_EQ(a.rows.size(), 2u);
    EXPECT_EQ(a.rows[0].item.ebayId, QStringLiteral("1"));
    EXPECT_EQ(a.rows[0].age, 299);
    EXPECT_TRUE(a.rows[0].isNew);
    EXPECT_EQ(a.rows[1].age, 120);

    const int buyNow = fDb.AddAlert(QStringLiteral("Buy now"), QStringLiteral("b"), [](TAlert& a) {
        a.SetSearchType(1);
        a.SetStartedWithin(1); // 600 s since the start
    });
    // A buy-now alert measures time since the start and counts only items with a buy-now price.
    // Item 5 has none, so storedCount is 2. Item 6 started exactly 600 s ago, on the bound, so
    // only item 4 is listed.
    AddItem(buyNow, QStringLiteral("4"), 599, 90000, QStringLiteral("5.00"),
            QStringLiteral("seen"));
    AddItem(buyNow, QStringLiteral("5"), 10, 90000); // no buy-now price
    AddItem(buyNow, QStringLiteral("6"), 600, 90000, QStringLiteral("5.00"));
    const TResults b = LoadResults(fDb.Connection(), buyNow, kNow);
    EXPECT_EQ(b.timeHeader, QStringLiteral(" Started "));
    EXPECT_EQ(b.storedCount, 2);
    ASSERT_EQ(b.rows.size(), 1u);
    EXPECT_EQ(b.rows[0].item.ebayId, QStringLiteral("4"));
    EXPECT_EQ(b.rows[0].age, 599);
    // isNew follows the status column, and item 4 was stored as seen.
    EXPECT_FALSE(b.rows[0].isNew);
}

TEST_F(AlertListTest, AnUnreadableStoredTimeSkipsOnlyItsItem)
{
    const int id = fDb.AddAlert(QStringLiteral("A"), QStringLiteral("a"),
                                [](TAlert& a) { a.SetStartedWithin(6); });
    AddItem(id, QStringLiteral("1"), 0, 60);
    TQuery q(fDb.Connection());
    // The UPDATE runs before the second item exists, so only the first item gets the impossible
    // date. That item is counted in unreadable and left out, while the second is still listed.
    ExecQuery(&q, QStringLiteral("UPDATE auctions SET localET='31/02/2026 25:00:00'"), 0, {});
    AddItem(id, QStringLiteral("2"), 0, 60);
    const TResults r = LoadResults(fDb.Connection(), id, kNow);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0].item.ebayId, QStringLiteral("2"));
    EXPECT_EQ(r.unreadable, 1);
}

TEST_F(AlertListTest, AMissingAlertHasNoResultsAndDeletingTakesItsItems)
{
    const int keep = fDb.AddAlert(QStringLiteral("Keep"), QStringLiteral("k"));
    const int gone = fDb.AddAlert(QStringLiteral("Gone"), QStringLiteral("g"));
    AddItem(keep, QStringLiteral("1"), 0, 60);
    AddItem(gone, QStringLiteral("2"), 0, 60);
    // Deleting takes the alert's items with it and leaves the other alert's item alone. Loading
    // results for the deleted id then gives an empty alert and no rows instead of failing.
    DeleteAlertAndItems(fDb.Connection(), gone);
    EXPECT_EQ(fDb.Ids(keep), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(fDb.Ids(gone).isEmpty());
    ASSERT_EQ(LoadAlertList(fDb.Connection()).size(), 1u);
    const TResults r = LoadResults(fDb.Connection(), gone, kNow);
    EXPECT_EQ(r.alert.Id(), 0);
    EXPECT_TRUE(r.alert.Name().isEmpty());
    EXPECT_TRUE(r.rows.empty());
}

// Both the URL and the title come from the network. The cell escapes double quotes in the href,
// and angle brackets and ampersands in the text. An existing entity is escaped again, as the third
// case shows with &amp; becoming &amp;amp;.
TEST(ResultTitleCell, NetworkTextsCannotBreakOutOfTheLink)
{
    const struct
    {
        QString url, title, cell;
    } cases[] = {
        {"http://i.example/1", "Brass clock", "<a href=\"http://i.example/1\">Brass clock</a>"},
        {"http://i.example/1\" onclick=\"x", "<img src=x onerror=alert(1)>",
         "<a href=\"http://i.example/1&quot; onclick=&quot;x\">&lt;img src=x "
         "onerror=alert(1)&gt;</a>"},
        {"u", "</td></tr><b>bold</b> &amp;",
         "<a href=\"u\">&lt;/td&gt;&lt;/tr&gt;&lt;b&gt;bold&lt;/b&gt; &amp;amp;</a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResultTitleCell(c.url, c.title), c.cell);
}
