// The pop-up markup turned into HTML that Qt's rich text renders.
#include "untMiniHtml.h"
#include "untSearchRequest.h"
#include "untSearchResponse.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <random>

// Lets Google Test print QString values as quoted text in failure messages.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Each row pairs pop-up markup with the exact HTML expected, covering joined "ahref", quote
// styles, letter case, colour names and numbers, and tags stripped to no attributes.
TEST(MiniHtml, TranslatesEachConstruct)
{
    const struct
    {
        const char* mini;
        const char* html;
    } cases[] = {
        // links: no blank after "a", any tag beginning with "a" that holds href
        {"<ahref=\"12\">here</a>", "<a href=\"12\">here</a>"},
        {"<a href=\"12\">x</A>", "<a href=\"12\">x</a>"},
        {"<AHREF='7'>x</a>", "<a href=\"7\">x</a>"},
        {"<ahref=7>x</a>", "<a href=\"7\">x</a>"},
        {"<ahref=\"1\" onclick=\"x\">y</a>", "<a href=\"1\">y</a>"},
        // colour constants, any letter case; size and face kept
        {"<FONT color=\"clred\">E</font>", "<font color=\"#ff0000\">E</font>"},
        {"<FONT color=\"clBlack\" size=\"3\" face=\"ARIAL\">B</FONT>",
         "<font color=\"#000000\" size=\"3\" face=\"ARIAL\">B</font>"},
        {"<font color=\"clMaroon\">W</font>", "<font color=\"#800000\">W</font>"},
        {"<font color=clNavy>n</font>", "<font color=\"#000080\">n</font>"},
        {"<font color=\"#12AB34\">h</font>", "<font color=\"#12ab34\">h</font>"},
        {"<font color=\"$000000FF\">d</font>", "<font color=\"#ff0000\">d</font>"},
        // an unknown colour, a wild size or an unknown attribute is dropped, the tag stays
        {"<font color=\"clNoSuch\" size=\"99\" style=\"x\">u</font>", "<font>u</font>"},
        // plain text tags pass without their attributes
        {"<B>b</B><I>i</I><br><BR/><b class=\"x\">c</b>", "<b>b</b><i>i</i><br><br><b>c</b>"},
        // entities the engine wrote stay as they are
        {"Tom &amp; Jerry &lt;3", "Tom &amp; Jerry &lt;3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MiniHtmlToHtml(QString::fromUtf8(c.mini)), QString::fromUtf8(c.html)) << c.mini;
}

// Tags outside the allowed set, and a lone "<", come out escaped as text; a link keeps only its
// href and loses whatever is joined after it.
TEST(MiniHtml, AnythingElseIsShownAsText)
{
    const struct
    {
        const char* mini;
        const char* html;
    } cases[] = {
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"<script>x</script>", "&lt;script&gt;x&lt;/script&gt;"},
        {"</td></tr><table>", "&lt;/td&gt;&lt;/tr&gt;&lt;table&gt;"},
        {"<abbr>no link</abbr>", "&lt;abbr&gt;no link&lt;/abbr&gt;"},
        {"a < b", "a &lt; b"},
        {"1 <2 <b>x</b>", "1 &lt;2 <b>x</b>"},
        {"<>", "&lt;&gt;"},
        {"<a href=\"x\"onmouseover=\"\">", "<a href=\"x\">"},
        {"<ahref=\"1\"><img src=\"y\"></a>", "<a href=\"1\">&lt;img src=\"y\"&gt;</a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MiniHtmlToHtml(QString::fromUtf8(c.mini)), QString::fromUtf8(c.html)) << c.mini;
}

TEST(MiniHtml, AnyInputGivesOnlyTheAllowedTags)
{
    // Scrambled markup: every tag in the output must be one of the few the pop-up allows, with
    // quoted attribute values that cannot hold another tag.
    const QRegularExpression allowed(QStringLiteral(
        "^(</?(a|font|b|i|u|s|strong|em|br|p|hr|small|big|sub|sup)>|<a href=\"[^\"<>]*\">|"
        "<font( (color|bgcolor|size|face)=\"[^\"<>]*\")*>)$"));
    const QString pieces[] = {"<",     ">",     "a",     "href", "=",          "\"",     "'",
                              " ",     "font",  "/",     "b",    "img",        "clred",  "x",
                              "&amp;", "color", "ahref", "<br>", "size=\"9\"", "onerror"};
    // Fixed seed, so the same 3000 inputs are tried on every run.
    std::mt19937 random(7);
    for (int n = 0; n < 3000; ++n) {
        QString mini;
        // From 0 to 23 pieces per input, the empty string included.
        const int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k)
            mini += pieces[random() % std::size(pieces)];
        const QString html = MiniHtmlToHtml(mini);
        qsizetype at = 0;
        // Takes each "<" with the next ">" as one tag.
        while ((at = html.indexOf(u'<', at)) >= 0) {
            const qsizetype end = html.indexOf(u'>', at);
            // Every "<" must be closed; an unclosed one would mean a raw "<" reached the output.
            ASSERT_GT(end, at) << mini.toStdString() << " -> " << html.toStdString();
            const QString tag = html.mid(at, end - at + 1);
            ASSERT_TRUE(allowed.match(tag).hasMatch())
                << mini.toStdString() << " -> " << html.toStdString();
            // Continues from the ">" so the next search finds the following tag.
            at = end;
        }
    }
}

TEST(MiniHtml, EngineMessagesKeepTheirLinksAndAHostileNameStaysText)
{
    // A name holding an image tag, a table close, a link and an entity; it goes through every
    // message builder below.
    const QString name = QStringLiteral("<img src=x onerror=alert(1)></td><ahref=\"9\">&amp;");
    TAPIError error;
    error.ErrorCode = QStringLiteral("18");
    error.SeverityCode = QStringLiteral("Error");
    error.LongMessage = QStringLiteral("<b>bad</b>");
    const QString messages[] = {
        NewItemsMessage(name, 3, 42),
        ErrorMessage(name, error, 42),
        WarningMessage(name, QStringLiteral("150"), 42),
        UnreadableMessage(name, 42),
        NothingToAskMessage(name),
    };
    for (const QString& m : messages) {
        const QString html = MiniHtmlToHtml(m);
        EXPECT_FALSE(html.contains(QStringLiteral("<img"))) << html.toStdString();
        // The name's own link must not survive as a link.
        EXPECT_FALSE(html.contains(QStringLiteral("href=\"9\""))) << html.toStdString();
        // Every colour name has been turned into a number.
        EXPECT_FALSE(html.contains(QStringLiteral("color=\"cl"), Qt::CaseInsensitive))
            << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")))
            << html.toStdString();
        // NothingToAskMessage carries no link; each other message has exactly one, to the item 42
        // passed as its last argument.
        if (m != messages[4]) {
            EXPECT_EQ(html.count(QStringLiteral("<a href=\"42\">")), 1) << html.toStdString();
        }
    }
    // The header the builder writes in capitals comes out in lower case with numeric colours.
    EXPECT_TRUE(MiniHtmlToHtml(messages[0])
                    .startsWith(QStringLiteral(
                        "<b><font color=\"#000000\" size=\"3\" face=\"ARIAL\"><i>Bid</i></font>"
                        "<font color=\"#ff0000\" size=\"3\" face=\"ARIAL\">lark</font></b>")));
}

} // namespace
