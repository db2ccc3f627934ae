/*
 * Checks the code that reads search answers and turns them into kept items and pop-up messages.
 * Answers are built by AnswerXml and ErrorsXml from TCannedItem values whose times are offsets
 * from the fixed instant kTs, and some are then edited as text into odd shapes before
 * ParseSearchAnswer reads them. KeepItems takes the parsed items plus the answer's time stamp, and
 * reads the current time from a TTestClock that TClockScope installs for the test. TZoneScope also
 * fixes the local zone. The remaining tests cover refusal bodies, exact message texts, the
 * total-count parser and the error report URL.
 */
#include "SearchAnswers.h"
#include "TestClock.h"
#include "untDateFunctions.h"
#include "untSearchRequest.h"
#include "untSearchResponse.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {
// The fixed instant every canned time is measured from.
const QDateTime kTs(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC);
// kTs as text, used as the answer's Timestamp; ParseSearchAnswer must hand it back unchanged.
const QString kTsText = QStringLiteral("2026-01-01T12:00:00.000Z");

// At(600) is ten minutes after kTs, At(-600) ten minutes before.
QString At(int secondsFromTs)
{
    return EbayTime(kTs.addSecs(secondsFromTs));
}

// By default the listing started 600 s before kTs and ends 600 s after it.
TCannedItem Item(const QString& id, int endFromTs = 600, int startFromTs = -600)
{
    TCannedItem item;
    item.id = id;
    item.start = At(startFromTs);
    item.end = At(endFromTs);
    return item;
}
} // namespace

TEST(ParseSearchAnswer, ReadsItemsByName)
{
    TCannedItem a = Item(QStringLiteral("1"));
    a.title = QStringLiteral("Fish & <Chips>");
    a.gallery = QStringLiteral("HTTP://img/x.jpg");
    a.currency = QStringLiteral("GBP");
    a.buyNow = QStringLiteral("9.99");
    TCannedItem b = Item(QStringLiteral("2"));
    b.currency.clear(); // carries GBP from the item before
    b.gallery = QStringLiteral("http://a/http://b.jpg");
    QString xml = AnswerXml(kTsText, {a, b}, QStringLiteral("2"));
    // A second group, other children beside the items, a repeated field: the later one wins.
    xml.replace(QStringLiteral("</ItemArray>"),
                QStringLiteral("</ItemArray><Junk/><ItemArray><Other/><Item><ItemID>3</ItemID>"
                               "<ItemID>4</ItemID><ConvertedCurrentPrice currencyID=\"EUR\">5"
                               "</ConvertedCurrentPrice></Item></ItemArray>"));

    const TSearchAnswer answer = ParseSearchAnswer(xml);
    ASSERT_TRUE(answer.problem.isEmpty()) << answer.problem.toStdString();
    EXPECT_EQ(answer.timestamp, kTsText);
    // Two items from the first group and one from the second.
    ASSERT_EQ(answer.items.size(), 3u);
    EXPECT_EQ(answer.items[0].title, QStringLiteral("Fish & <Chips>"));
    EXPECT_EQ(answer.items[0].picture, QStringLiteral("img/x.jpg"));
    EXPECT_EQ(answer.items[0].currency, QStringLiteral("GBP"));
    EXPECT_EQ(answer.items[0].buyNowPrice, QStringLiteral("9.99"));
    EXPECT_EQ(answer.items[0].startTime, At(-600));
    EXPECT_EQ(answer.items[0].endTime, At(600));
    EXPECT_EQ(answer.items[0].itemUrl, QStringLiteral("http://item.example/1"));
    EXPECT_EQ(answer.items[1].currency, QStringLiteral("GBP"));
    EXPECT_EQ(answer.items[1].picture, QStringLiteral("a/b.jpg"));
    EXPECT_TRUE(answer.items[1].buyNowPrice.isEmpty());
    // Of the two ItemID elements the later, "4", wins; the currency comes from the price's
    // currencyID attribute.
    EXPECT_EQ(answer.items[2].ebayId, QStringLiteral("4"));
    EXPECT_EQ(answer.items[2].currency, QStringLiteral("EUR"));
    EXPECT_EQ(answer.totalItems.value_or(QString()), QStringLiteral("2"));
}

TEST(ParseSearchAnswer, TakesNoMoreItemsThanTheRequestAskedFor)
{
    QList<TCannedItem> items;
    // Fifty more items than kEntryCount, so the cut shows.
    for (int i = 0; i < Search::kEntryCount + 50; ++i)
        items << Item(QString::number(i));
    const TSearchAnswer answer = ParseSearchAnswer(AnswerXml(kTsText, items));
    ASSERT_TRUE(answer.problem.isEmpty());
    ASSERT_EQ(answer.items.size(), static_cast<size_t>(Search::kEntryCount));
    // The first kEntryCount are kept, so the last has id kEntryCount - 1.
    EXPECT_EQ(answer.items.back().ebayId, QString::number(Search::kEntryCount - 1));
}

TEST(ParseSearchAnswer, UnreadableAnswers)
{
    const QString good = AnswerXml(kTsText, {Item(QStringLiteral("1"))});
    // The same answer with Ack moved after Build; it still reads without a problem at the end.
    QString moved = good;
    moved.replace(QStringLiteral("<Ack>Success</Ack>"), QString());
    moved.replace(QStringLiteral("<Build>1</Build>"),
                  QStringLiteral("<Build>1</Build><Ack>Success</Ack>"));
    // Timestamp renamed, so the answer holds no time stamp.
    QString noTs = good;
    noTs.replace(QStringLiteral("<Timestamp>") + kTsText + QStringLiteral("</Timestamp>"),
                 QStringLiteral("<Stamp>x</Stamp>"));
    const struct
    {
        const char* name;
        QString text;
        bool wellFormed;
    } cases[] = {
        {"not XML", QStringLiteral("this is not xml at all, just a long text"), false},
        {"cut off", good.left(good.size() / 2), false},
        {"four children",
         QStringLiteral("<R><Timestamp>") + kTsText + "</Timestamp><A/><B/><C/></R>", true},
        {"no Timestamp first", noTs, true},
        {"Timestamp not first",
         QStringLiteral("<R><A/><Timestamp>") + kTsText + "</Timestamp><B/><C/><D/></R>", true},
        {"bad time text",
         QString(good).replace(kTsText, QStringLiteral("2026-13-45T99:00:00.000Z")), true},
    };
    // Each case must report a problem and give no items; wellFormed is false only where the text
    // cannot be read as XML at all.
    for (const auto& c : cases) {
        const TSearchAnswer answer = ParseSearchAnswer(c.text);
        EXPECT_FALSE(answer.problem.isEmpty()) << c.name;
        EXPECT_EQ(answer.wellFormed, c.wellFormed) << c.name;
        EXPECT_TRUE(answer.items.empty()) << c.name;
    }
    EXPECT_TRUE(ParseSearchAnswer(moved).problem.isEmpty()); // positions 1 to 3 are not read
}

TEST(ParseSearchAnswer, Errors)
{
    QString xml = ErrorsXml(QStringLiteral("18"), QStringLiteral("Error"),
                            QStringLiteral("Bad <thing> & more"), QStringLiteral("150"));
    // A later Errors element overwrites what the earlier one set.
    xml.replace(QStringLiteral("<Version>"),
                QStringLiteral("<Errors><SeverityCode>Warning</SeverityCode></Errors><Version>"));
    const TSearchAnswer answer = ParseSearchAnswer(xml);
    // An error answer is not an unreadable one: hasErrors is set while problem stays empty.
    EXPECT_TRUE(answer.hasErrors);
    EXPECT_TRUE(answer.problem.isEmpty());
    // "Short" is the short message ErrorsXml writes itself.
    EXPECT_EQ(answer.error.ShortMessage, QStringLiteral("Short"));
    EXPECT_EQ(answer.error.LongMessage, QStringLiteral("Bad <thing> & more"));
    EXPECT_EQ(answer.error.ErrorCode, QStringLiteral("18"));
    // Overwritten by the later Errors element.
    EXPECT_EQ(answer.error.SeverityCode, QStringLiteral("Warning"));
    // The total comes from the fourth argument of ErrorsXml.
    EXPECT_EQ(answer.totalItems.value_or(QString()), QStringLiteral("150"));
}

TEST(ParseSearchAnswer, ElementTextIsAllItsCharacterData)
{
    const struct
    {
        const char* titleXml;
        const char16_t* title;
    } cases[] = {
        {"Tom <![CDATA[&]]> Jerry", u"Tom & Jerry"},
        {"AB<!-- c -->CD", u"ABCD"},
        {"<![CDATA[a]]> <![CDATA[b]]>", u"a b"},
        {"<![CDATA[<Errors>]]>", u"<Errors>"},
        {"x<b>bold</b>y", u"xy"},
        {" ", u" "},
    };
    // The title is all its text and CDATA joined, with comments dropped and child elements' text
    // left out, so "x<b>bold</b>y" gives "xy"; a lone blank is kept.
    for (const auto& c : cases) {
        TCannedItem item = Item(QStringLiteral("1"));
        item.titleXml = QString::fromUtf8(c.titleXml);
        const TSearchAnswer answer = ParseSearchAnswer(AnswerXml(kTsText, {item}));
        ASSERT_EQ(answer.items.size(), 1u) << c.titleXml;
        EXPECT_EQ(answer.items[0].title, QString::fromUtf16(c.title)) << c.titleXml;
    }
    const TSearchAnswer errors = ParseSearchAnswer(ErrorsXml(
        QStringLiteral("1<!-- x -->8"), QStringLiteral("<![CDATA[Err]]>or"), QStringLiteral("x")));
    // Error fields join their pieces the same way: "1", a comment and "8" give "18".
    EXPECT_EQ(errors.error.ErrorCode, QStringLiteral("18"));
    EXPECT_EQ(errors.error.SeverityCode, QStringLiteral("Error"));
}

TEST(ServiceRefusal, OnlyAWholeBodyOfThatShape)
{
    // 300 characters, so the reason has to be cut.
    const QString longReason = QString(300, QLatin1Char('r'));
    const struct
    {
        QString body;
        QString reason; // empty: no refusal
    } cases[] = {
        {QStringLiteral("Error: #3 bad signature"), QStringLiteral("#3 bad signature")},
        {QStringLiteral(" \r\n\uFEFFError: #12 x\r\nsecond line"), QStringLiteral("#12 x")},
        {QStringLiteral("\uFEFF Error: #1"), QStringLiteral("#1")},
        {QStringLiteral("Error: #4 ") + longReason,
         QStringLiteral("#4 ") + longReason.left(197) + QStringLiteral("...")},
        {QStringLiteral("Error: #x bad"), {}},
        {QStringLiteral("Error: #"), {}},
        {QStringLiteral("error: #1 lower case"), {}},
        {QStringLiteral("Note - Error: #1 inside"), {}},
        {AnswerXml(kTsText, {Item(QStringLiteral("1"))})
             .replace(QStringLiteral("<Title>Item"), QStringLiteral("<Title>Error: #1 cat tree")),
         {}},
    };
    // Leading blanks, CR, LF and a byte-order mark are skipped; the reason stops at the line
    // break; "#" needs digits after it; "Error:" is case-sensitive and must open the body. A long
    // reason is cut to 200 characters plus "...", here "#4 " and 197 letters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.left(60).toStdString());
        EXPECT_EQ(IsServiceRefusal(c.body), !c.reason.isEmpty());
        EXPECT_EQ(RefusalReason(c.body), c.reason);
    }
}

TEST(KeepItems, TimeWindowAndBuyItNow)
{
    TTestClock clock;
    // Now is 08:00 local on 1 March 2026, far from kTs, to show times are placed relative to now.
    clock.SetNow(QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0)));
    TClockScope scope(&clock);

    // Auction mode: the limit is the time left until the end, either side of now.
    std::vector<TSearchItem> items;
    // Each id is its end in seconds from kTs; with a limit of 300 only ends less than 300 s away
    // on either side are kept, so 30, 299 and -299 stay while 300, 301 and -300 go.
    for (int end : {30, 299, 300, 301, -299, -300})
        items.push_back(
            ParseSearchAnswer(AnswerXml(kTsText, {Item(QString::number(end), end)})).items.at(0));
    std::vector<TSearchItem> kept = KeepItems(items, kTsText, false, 300);
    QStringList ids;
    for (const TSearchItem& i : kept)
        ids << i.ebayId;
    EXPECT_EQ(ids, QStringList({"30", "299", "-299"}));
    // The local end is now plus the end's distance from the answer's time stamp, here now + 30 s.
    EXPECT_EQ(kept.at(0).localEnd, LocalTimeToText(clock.Now().addSecs(30)));
    // The start, 600 s before kTs, becomes now - 600 s.
    EXPECT_EQ(kept.at(0).localStart, LocalTimeToText(clock.Now().addSecs(-600)));

    // Buy It Now: the limit is the listing's age, and a buy-now price is needed.
    TCannedItem young = Item(QStringLiteral("young"), 5000, -100);
    young.buyNow = QStringLiteral("3.00");
    TCannedItem old = Item(QStringLiteral("old"), 5000, -4000);
    old.buyNow = QStringLiteral("3.00");
    TCannedItem noPrice = Item(QStringLiteral("noprice"), 5000, -100);
    // With a 3600 s age limit, "young" (started 100 s before) is kept, "old" (4000 s) is too old
    // and "noprice" has no buy-now price.
    kept = KeepItems(ParseSearchAnswer(AnswerXml(kTsText, {young, old, noPrice})).items, kTsText,
                     true, 3600);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.at(0).ebayId, QStringLiteral("young"));
}

// Local times in the zone `tz` for the scope's life.
class TZoneScope
{
public:
    // Keeps the old TZ value and whether it was set at all, so the destructor can restore or
    // remove it.
    explicit TZoneScope(const char* tz) : fOld(qgetenv("TZ")), fHad(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        // tzset makes the C library read the new TZ; without it local times would keep the earlier
        // zone.
        tzset();
    }
    ~TZoneScope()
    {
        if (fHad)
            qputenv("TZ", fOld);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray fOld;
    bool fHad;
};

TEST(KeepItems, LocalTimesAcrossDaylightSavingChanges)
{
    TZoneScope london("Europe/London");
    TTestClock clock;
    TClockScope scope(&clock);
    // Clocks go forward at 01:00 UTC on 29 March 2026 and back at 01:00 UTC on 25 October.
    const struct
    {
        const char* name;
        QDateTime ts; // the answer's time stamp, which is also now
        int startFromTs;
        int endFromTs;
        const char* localStart;
        const char* localEnd;
    } cases[] = {
        {"ends after the spring change", QDateTime(QDate(2026, 3, 29), QTime(0, 30), Qt::UTC), -600,
         3600, "29/03/2026 00:20:00", "29/03/2026 02:30:00"},
        {"started before the spring change", QDateTime(QDate(2026, 3, 29), QTime(12, 0), Qt::UTC),
         -86400, 600, "28/03/2026 12:00:00", "29/03/2026 13:10:00"},
        {"ends after the autumn change", QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC),
         -600, 3600, "25/10/2026 01:20:00", "25/10/2026 01:30:00"},
        {"started before the autumn change", QDateTime(QDate(2026, 10, 25), QTime(12, 0), Qt::UTC),
         -86400, 600, "24/10/2026 13:00:00", "25/10/2026 12:10:00"},
        {"far from any change", QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC), -600, 600,
         "01/07/2026 12:50:00", "01/07/2026 13:10:00"},
    };
    // First case: the start, 00:20 UTC on 29 March, is still GMT and shows as 00:20, while the
    // end, 01:30 UTC, falls after the change and shows as 02:30. Third case: 00:20 UTC is 01:20 in
    // summer time, and the end, 01:30 UTC, is back in GMT and shows as 01:30.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Now equals the time stamp, taken as local time.
        clock.SetNow(c.ts.toLocalTime());
        TCannedItem item;
        item.id = QStringLiteral("1");
        item.start = EbayTime(c.ts.addSecs(c.startFromTs));
        item.end = EbayTime(c.ts.addSecs(c.endFromTs));
        const QString ts = EbayTime(c.ts);
        const std::vector<TSearchItem> kept =
            KeepItems(ParseSearchAnswer(AnswerXml(ts, {item})).items, ts, false, c.endFromTs + 1);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].localStart, QLatin1String(c.localStart));
        EXPECT_EQ(kept[0].localEnd, QLatin1String(c.localEnd));
        // EbayTimeToLocal gives the same local end as KeepItems.
        EXPECT_EQ(kept[0].localEnd, EbayTimeToLocal(ts, item.end, true));
    }
}

TEST(KeepItems, BadItemTimeThrows)
{
    TCannedItem bad = Item(QStringLiteral("1"));
    bad.end = QStringLiteral("tomorrow");
    // ParseSearchAnswer takes the bad end text as it is; only KeepItems converts times, and it
    // throws EConvertError.
    const TSearchAnswer answer = ParseSearchAnswer(AnswerXml(kTsText, {bad}));
    EXPECT_THROW(KeepItems(answer.items, kTsText, false, 300), EConvertError);
}

TEST(Messages, ExactTextsWithEscaping)
{
    // The name is escaped ("&" becomes "&amp;") while the markup stays in pop-up form, with joined
    // "ahref" and colour names.
    EXPECT_EQ(
        NewItemsMessage(QStringLiteral("Cats & Dogs"), 3, 7),
        QStringLiteral("<B><FONT color=\"clBlack\" size=\"3\" face=\"ARIAL\"><I>Bid</I></FONT>"
                       "<FONT color=\"clRed\" size=\"3\" face=\"ARIAL\">lark</FONT></B><br>"
                       "<b><FONT color=\"clBlack\">New Items: Cats &amp; Dogs</font></b><br>"
                       "3 new auction(s) found.<br><ahref=\"7\">Click here to view the "
                       "results</a>"));
    // The braces fill, in order, the short message, long message, error code and severity; of
    // these the long message reaches the text escaped.
    EXPECT_EQ(ErrorMessage(QStringLiteral("A"),
                           {QStringLiteral("s"), QStringLiteral("<script>x</script>"),
                            QStringLiteral("18"), QStringLiteral("Error")},
                           7),
              QStringLiteral("<b><FONT color=\"clred\">Error: A (18)</font></b><br>Severity: Error"
                             "<br>Details: &lt;script&gt;x&lt;/script&gt;<br>Click <ahref=\"7\">"
                             "here</a> to change your settings"));
    // The found count is escaped like any other text.
    EXPECT_EQ(WarningMessage(QStringLiteral("A"), QStringLiteral("120<b>"), 7),
              QStringLiteral("<b><FONT color=\"clMaroon\">Warning: A</font></b><br>Details: This "
                             "alert contains more then 100 results (120&lt;b&gt; found) please "
                             "refine your search.<br>Click <ahref=\"7\">here</a> to change your "
                             "settings"));
    EXPECT_TRUE(
        UnreadableMessage(QStringLiteral("<A>"), 7)
            .startsWith(QStringLiteral("<b><FONT color=\"clred\">Error: &lt;A&gt;</font>")));
    EXPECT_TRUE(UnreadableMessage(QStringLiteral("A"), 7)
                    .endsWith(QStringLiteral("<ahref=\"7\">here</a> to change your settings")));
}

TEST(TotalItemsCount, DecimalOrZero)
{
    EXPECT_EQ(TotalItemsCount(QStringLiteral("150")), 150);
    EXPECT_EQ(TotalItemsCount(QStringLiteral("100")), 100);
    // Text that is not a decimal number, and an empty string, both count as 0.
    EXPECT_EQ(TotalItemsCount(QStringLiteral("many")), 0);
    EXPECT_EQ(TotalItemsCount(QString()), 0);
}

TEST(ErrorReportUrl, InstallationAndCode)
{
    // The installation goes into t in encoded form and the code into c.
    EXPECT_EQ(
        ErrorReportUrl(QStringLiteral("http://h:1/"), QStringLiteral("()"), QStringLiteral("18")),
        QStringLiteral("http://h:1/register/error.php?t=KCk=&c=18"));
    // The code is percent-encoded: "&", "=" and "#" become %26, %3D and %23.
    EXPECT_TRUE(
        ErrorReportUrl(QStringLiteral("http://h"), QStringLiteral("x"), QStringLiteral("1&x=#"))
            .endsWith(QStringLiteral("&c=1%26x%3D%23")));
}
