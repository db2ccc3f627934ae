// The results page: currency signs, the affiliate link, the rows of one item, the template.
#include "untResultsPage.h"
#include "untSettings.h"

#include "TestEnv.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ostream>

// Makes gtest print QString values in failure messages as quoted text.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

class ResultsPageTest : public ::testing::Test
{
protected:
    // Writes both affiliate values under the settings key, creating the key if needed. A failed
    // ASSERT here only leaves this helper.
    static void SetAffiliate(const QString& base, const QString& campaign)
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Settings::kSettingsKey, true));
        reg.WriteString(QStringLiteral("affiliatebase"), base);
        reg.WriteString(QStringLiteral("campaignid"), campaign);
    }

    TTestEnv fEnv;
};

// Codes are matched exactly: lower-case "gbp", the empty code and unknown codes such as CHF all
// fall back to the dollar sign. "html" gives the numeric character reference instead of the plain
// sign.
TEST(CurrencySymbol, GivesThePlainSignOrItsHtmlReference)
{
    const struct
    {
        const char* code;
        const char* plain;
        const char* html;
    } cases[] = {
        {"USD", "$", "&#36;"},       {"AUD", "$", "&#36;"},        {"CAD", "$", "&#36;"},
        {"GBP", "\u00A3", "&#163;"}, {"EUR", "\u20AC", "&#8364;"}, {"CHF", "$", "&#36;"},
        {"gbp", "$", "&#36;"},       {"", "$", "&#36;"},
    };
    for (const auto& c : cases) {
        const QString code = QString::fromUtf8(c.code);
        EXPECT_EQ(CurrencySymbol(code, QStringLiteral("win")), QString::fromUtf8(c.plain))
            << c.code;
        EXPECT_EQ(CurrencySymbol(code, QStringLiteral("html")), QString::fromUtf8(c.html))
            << c.code;
    }
}

// The first check follows whatever base and campaign Settings returns. The second shows that a
// trailing slash on the base is not doubled before "/rover".
TEST_F(ResultsPageTest, ItemLinkCarriesTheIdTwiceWithTheConfiguredBaseAndCampaign)
{
    EXPECT_EQ(ItemLink(QStringLiteral("110551234567")),
              Settings::AffiliateBase() +
                  QStringLiteral("/rover/1/711-53200-19255-0/1?type=2&campid=") +
                  Settings::CampaignId() +
                  QStringLiteral("&toolid=10001&customid=&ext=110551234567&item=110551234567"));

    SetAffiliate(QStringLiteral("http://rover.test:81/"), QStringLiteral("42"));
    EXPECT_EQ(ItemLink(QStringLiteral("7")),
              QStringLiteral("http://rover.test:81/rover/1/711-53200-19255-0/1?type=2&campid=42"
                             "&toolid=10001&customid=&ext=7&item=7"));

    // An id from the network cannot add or change query fields.
    const QUrlQuery query(QUrl(ItemLink(QStringLiteral("1&campid=666#x"))));
    // The id is encoded inside the query, so the parsed query still has a single campid of 42, and
    // "item" decodes back to the raw id.
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("campid")), QStringList{"42"});
    EXPECT_EQ(query.queryItemValue(QStringLiteral("item"), QUrl::FullyDecoded),
              QStringLiteral("1&campid=666#x"));
}

TEST_F(ResultsPageTest, RowHasEightLinesInOrder)
{
    SetAffiliate(QStringLiteral("https://r.test"), QStringLiteral("5"));
    const TResultPageItem item{"123", "Old lamp", "4", "12.50", "20.00", "GBP", "img.test/a.jpg"};
    const QStringList expected = {
        "<tr class=\"itemrow\">",
        " <td class=\"image\"><img src=\"http://img.test/a.jpg\"></td>",
        " <td class=\"item\"><a href=\"https://r.test/rover/1/711-53200-19255-0/1?type=2&amp;"
        "campid=5&amp;toolid=10001&amp;customid=&amp;ext=123&amp;item=123\">Old lamp</a></td>",
        " <td class=\"bids\">4</td>",
        " <td class=\"price\">&#163;12.50 GBP</td>",
        " <td class=\"buynow\">&#163;20.00 GBP</td>",
        " <td class=\"endtime\">1h 2m 3s</td>",
        "</tr>",
    };
    EXPECT_EQ(ResultPageRow(item, QStringLiteral("1h 2m 3s")), expected);
}

TEST_F(ResultsPageTest, PictureAndBuyNowCells)
{
    const struct
    {
        const char* pic;
        const char* buyNow;
        const char* imageLine;
        const char* buyNowLine;
    } cases[] = {
        {"", "", " <td class=\"image\"><br>None<br></td>", " <td class=\"buynow\">&nbsp;</td>"},
        {"HTTP://img/x.jpg", "3", " <td class=\"image\"><img src=\"http://img/x.jpg\"></td>",
         " <td class=\"buynow\">&#36;3 USD</td>"},
        {"a/http://b/hTtP://c.png", "", " <td class=\"image\"><img src=\"http://a/b/c.png\"></td>",
         " <td class=\"buynow\">&nbsp;</td>"},
        {"https://i.example/p.jpg", "",
         " <td class=\"image\"><img src=\"https://i.example/p.jpg\"></td>",
         " <td class=\"buynow\">&nbsp;</td>"},
        // the address cannot leave its attribute
        {"x.png\" onerror=\"alert(1)", "",
         " <td class=\"image\"><img src=\"http://x.png&quot; onerror=&quot;alert(1)\"></td>",
         " <td class=\"buynow\">&nbsp;</td>"},
    };
    for (const auto& c : cases) {
        const TResultPageItem item{"1", "t", "0", "1", c.buyNow, "USD", c.pic};
        const QStringList lines = ResultPageRow(item, QStringLiteral("5s"));
        ASSERT_EQ(lines.size(), 8);
        EXPECT_EQ(lines[1], QString::fromUtf8(c.imageLine)) << c.pic;
        EXPECT_EQ(lines[5], QString::fromUtf8(c.buyNowLine)) << c.pic;
    }
}

// Every field gets the same hostile text, and the end-time text is hostile too. At least seven
// escaped copies must appear in the row.
TEST_F(ResultsPageTest, EveryNetworkValueIsEscaped)
{
    const QString hostile[] = {
        QStringLiteral("<img src=x onerror=alert(1)>"),
        QStringLiteral("</td></tr><tr><td>"),
        QStringLiteral("&amp; \"q\" <b>"),
    };
    for (const QString& h : hostile) {
        const TResultPageItem item{h, h, h, h, h, h, h};
        const QString row = ResultPageRow(item, h).join(QString());
        const QString escaped = h.toHtmlEscaped();
        // title, bids, price, buy now, age, and the code after each price
        EXPECT_GE(row.count(escaped), 7) << row.toStdString();
        // Apart from the row's own eight tags, no tag and no raw ampersand of the value is left.
        QString stripped = row;
        // Only the row's own tags are stripped, and only those whose attribute values contain no
        // quote or angle bracket. After that, any leftover '<', '>' or bare '&' (one not part of
        // &amp;, &lt;, &gt;, &quot; or &#36;) means a value escaped into the markup.
        stripped.remove(QRegularExpression(
            QStringLiteral("</?(tr|td|a|img|br)( (class|src|href)=\"[^\"<>]*\")?>")));
        EXPECT_FALSE(stripped.contains(u'<')) << stripped.toStdString();
        EXPECT_FALSE(stripped.contains(u'>')) << stripped.toStdString();
        EXPECT_FALSE(
            stripped.contains(QRegularExpression(QStringLiteral("&(?!amp;|lt;|gt;|quot;|#36;)"))))
            << stripped.toStdString();
    }
}

// The placeholder is matched in any letter case and at every occurrence. An unterminated
// "*webdata" is left unchanged.
TEST(FillResultTemplate, ReplacesEveryPlaceholderInAnyCase)
{
    const struct
    {
        const char* text;
        const char* page;
    } cases[] = {
        {"<tbody>*webdata*</tbody>", "<tbody>ROWS</tbody>"},
        {"<tbody>*WEBDATA*</tbody>", "<tbody>ROWS</tbody>"},
        {"*WebData*|*webdata*", "ROWS|ROWS"},
        {"no placeholder", "no placeholder"},
        {"*webdata", "*webdata"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillResultTemplate(QString::fromUtf8(c.text), QStringLiteral("ROWS")),
                  QString::fromUtf8(c.page))
            << c.text;
    // A title that spells the placeholder is not filled again.
    EXPECT_EQ(FillResultTemplate(QStringLiteral("[*webdata*]"), QStringLiteral("a *WEBDATA* b")),
              QStringLiteral("[a *WEBDATA* b]"));
}

TEST(ResultTemplate, IsUtf8WithThePlaceholderInsideATableBody)
{
    // The shipped template is found relative to the test data directory.
    QFile file(QStringLiteral(BIDLARK_TEST_DATA "/../../resources/_mytmpf.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("<meta charset=\"utf-8\">"), Qt::CaseInsensitive));
    const QRegularExpression body(QStringLiteral("<tbody>\\s*\\*webdata\\*\\s*</tbody>"),
                                  QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(body.match(text).hasMatch());
    // The template has exactly one placeholder, and it sits alone inside a tbody. The file also
    // defines a rule for each class name that ResultPageRow writes.
    EXPECT_EQ(text.count(QStringLiteral("*webdata*"), Qt::CaseInsensitive), 1);
    for (const char* cls : {"itemrow", "image", "item", "bids", "price", "buynow", "endtime"})
        EXPECT_TRUE(text.contains(QStringLiteral(".") + QString::fromLatin1(cls))) << cls;
}

} // namespace
