/*
 * Checks the client for category suggestions. RequestUrl signs a request for a keyword,
 * RequestSuggestions sends it to a canned local server and parses the reply, and ProcessResponse
 * walks the reply's XML into a list of id, name and percent. The tests verify the signature by
 * recomputing it with SHA-1. Each small reply isolates one parser rule.
 */
#include "CannedServer.h"
#include "TestEnv.h"
#include "cls.ebaycategorySuggest.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {
// Lowercase hex SHA-1 of the bytes, the form the signature uses.
QString Sha1(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

struct TExpected
{
    int id;
    const char* name;
    int percent;
};

// Compares the suggestions in order; a size mismatch stops the check before any element is read.
void ExpectSuggestions(const TCategorySuggestions& got, std::initializer_list<TExpected> want)
{
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    for (const TExpected& w : want) {
        EXPECT_EQ(got[i].categoryId, w.id) << i;
        EXPECT_EQ(got[i].categoryName.toStdString(), w.name) << i;
        EXPECT_EQ(got[i].percent, w.percent) << i;
        ++i;
    }
}

// A well-formed success reply with two suggestions; the first category also carries a parent id
// element, which the parser does not return.
const char* const kTwoSuggestions = R"(<?xml version="1.0" encoding="UTF-8"?>
<GetSuggestedCategoriesResponse xmlns="urn:ebay:apis:eBLBaseComponents">
  <Timestamp>2009-06-20T12:00:00.000Z</Timestamp>
  <Ack>Success</Ack>
  <SuggestedCategoryArray>
    <SuggestedCategory>
      <Category><CategoryID>9355</CategoryID><CategoryName>Cell Phones &amp; Smartphones</CategoryName>
        <CategoryParentID>15032</CategoryParentID></Category>
      <PercentItemFound>87</PercentItemFound>
    </SuggestedCategory>
    <SuggestedCategory>
      <Category><CategoryID>11450</CategoryID><CategoryName>Clothing, Shoes &amp; Accessories</CategoryName></Category>
      <PercentItemFound>13</PercentItemFound>
    </SuggestedCategory>
  </SuggestedCategoryArray>
  <CategoryCount>2</CategoryCount>
</GetSuggestedCategoriesResponse>)";
} // namespace

// The query is the base64 of the UTF-8 keyword, and the hash is SHA-1 of the key followed by the
// hex SHA-1 of query plus key. For ipod with key 815 that is Sha1(815 + Sha1(aXBvZA==815)). No
// entry count is added to the URL.
TEST(CategorySuggest, RequestIsSignedWithoutAnEntryCount)
{
    const struct
    {
        const char* keyword;
        const char* base64;
    } cases[] = {
        {"ipod", "aXBvZA=="},
        {"\xc3\xa9t\xc3\xa9 >?", "6XTpID4/"}, // beyond ASCII, and base64 with "/" kept as is
        {"", ""},
    };
    // An empty keyword gives an empty query and still carries a hash and key.
    for (const auto& c : cases) {
        const QString keyword = QString::fromUtf8(c.keyword);
        const QString url =
            TeBayCategorySuggest::RequestUrl(QStringLiteral("http://h:1/"), keyword, "815");
        const QString h1 = Sha1(QByteArray(c.base64) + "815");
        EXPECT_EQ(url, QStringLiteral("http://h:1/ebayAPI/bidlark/category_suggest.php?query=") +
                           c.base64 + "&securityHash=" + Sha1("815" + h1.toLatin1()) +
                           "&securityKey=815")
            << c.keyword;
    }
}

TEST(CategorySuggest, EachRequestDrawsAFreshKeyAndSendsNoSite)
{
    TTestEnv env;
    // Two identical canned answers, one per request; Targets records the path and query of each
    // request.
    TCannedServer server({TCannedServer::Body(QByteArray(kTwoSuggestions)),
                          TCannedServer::Body(QByteArray(kTwoSuggestions))});
    TeBayCategorySuggest client(server.BaseUrl());
    ASSERT_TRUE(client.RequestSuggestions(QStringLiteral("phone"), 3));
    ASSERT_TRUE(client.RequestSuggestions(QStringLiteral("phone"), 3));
    const QStringList targets = server.Targets();
    ASSERT_EQ(targets.size(), 2);
    // Besides the hash check below, the pattern requires the key to be a decimal number without
    // leading zeros, and the URL to carry no parameter other than query, hash and key.
    const QRegularExpression shape(QStringLiteral(
        "^/ebayAPI/bidlark/category_suggest\\.php\\?query=cGhvbmU=&securityHash=([0-9a-f]{40})"
        "&securityKey=(0|[1-9][0-9]*)$"));
    QStringList keys;
    for (const QString& t : targets) {
        const QRegularExpressionMatch m = shape.match(t);
        ASSERT_TRUE(m.hasMatch()) << t.toStdString();
        const QByteArray key = m.captured(2).toLatin1();
        EXPECT_LT(key.toInt(), 2999000);
        EXPECT_EQ(m.captured(1), Sha1(key + Sha1("cGhvbmU=" + key).toLatin1()));
        keys << m.captured(2);
    }
    // Two draws below 2999000 agree by chance one time in three million.
    EXPECT_NE(keys[0], keys[1]);
}

// Suggestions are taken by element position, not by the list's name: each child of the last
// element directly under the root that has children becomes one entry. Inside an entry, Category
// with its CategoryID and CategoryName, and PercentItemFound, are matched with exact letter case.
// Text split by entities, CDATA and comments is joined; blanks around a number are trimmed; a
// number that is not an int, or overflows one, reads as 0.
TEST(CategorySuggest, RepliesAreWalkedByDepth)
{
    const struct
    {
        const char* name;
        const char* reply;
        std::initializer_list<TExpected> want;
    } cases[] = {
        {"two suggestions",
         kTwoSuggestions,
         {{9355, "Cell Phones & Smartphones", 87}, {11450, "Clothing, Shoes & Accessories", 13}}},
        {"text in pieces and CDATA is read whole",
         "<R><L><S><Category><CategoryID> 42 </CategoryID><CategoryName>Coins &amp; "
         "<![CDATA[Paper <Money>]]><!-- note --> \"Old\"</CategoryName></Category>"
         "<PercentItemFound>5</PercentItemFound></S></L></R>",
         {{42, "Coins & Paper <Money> \"Old\"", 5}}},
        {"blanks between CDATA sections",
         "<R><L><S><Category><CategoryName><![CDATA[Coins]]> <![CDATA[Paper]]></CategoryName>"
         "<CategoryID>7</CategoryID></Category></S></L></R>",
         {{7, "Coins Paper", 0}}},
        {"numbers that are not numbers read as 0",
         "<R><L><S><Category><CategoryID>12x</CategoryID><CategoryName>A</CategoryName>"
         "</Category><PercentItemFound>9999999999</PercentItemFound></S></L></R>",
         {{0, "A", 0}}},
        {"names compare with their letter case",
         "<R><L><S><category><CategoryID>1</CategoryID></category>"
         "<percentItemFound>3</percentItemFound></S></L></R>",
         {{0, "", 0}}},
        {"an error answer gives one empty entry per field",
         "<R><Ack>Failure</Ack><Errors><ShortMessage>x</ShortMessage><LongMessage>y</LongMessage>"
         "<ErrorCode>1</ErrorCode><SeverityCode>Error</SeverityCode></Errors></R>",
         {{0, "", 0}, {0, "", 0}, {0, "", 0}, {0, "", 0}}},
        {"the last list with children sets the length",
         "<R><L><S><Category><CategoryID>1</CategoryID></Category></S><S/><S/></L>"
         "<M><S><Category><CategoryID>2</CategoryID></Category></S></M><Count>3</Count></R>",
         {{2, "", 0}}},
        {"no lists", "<R><Ack>Success</Ack></R>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TeBayCategorySuggest client;
        // ProcessResponse returns true even for a failure answer or a reply with no lists; only
        // the resulting entries differ.
        EXPECT_TRUE(client.ProcessResponse(QString::fromUtf8(c.reply)));
        ExpectSuggestions(client.Suggestions(), c.want);
    }
}

// Each failing exchange returns false and leaves the suggestion list empty: a plain-text refusal,
// malformed XML, a short reply, status 500 on every queued answer, and a local port with no server
// expected to answer.
TEST(CategorySuggest, FailuresLeaveNoSuggestions)
{
    TTestEnv env;
    const struct
    {
        const char* name;
        QList<TCannedServer::TAnswer> answers;
    } cases[] = {
        {"refused request",
         {TCannedServer::Body(QByteArray("Error: #2 the signature does not match"))}},
        {"not well-formed", {TCannedServer::Body(QByteArray("<R><L><S>unclosed</L></R>........"))}},
        {"short reply", {TCannedServer::Body(QByteArray("<R><L><S/></L></R>"))}},
        {"server errors",
         {TCannedServer::Body(QByteArray("x"), 500), TCannedServer::Body(QByteArray("x"), 500)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCannedServer server(c.answers);
        TeBayCategorySuggest client(server.BaseUrl());
        EXPECT_FALSE(client.RequestSuggestions(QStringLiteral("phone"), 0));
        EXPECT_TRUE(client.Suggestions().empty());
    }
    TeBayCategorySuggest unreachable(QStringLiteral("http://127.0.0.1:9"));
    EXPECT_FALSE(unreachable.RequestSuggestions(QStringLiteral("phone"), 0));
    EXPECT_TRUE(unreachable.Suggestions().empty());
}
