/*
 * Checks the keyword query parser. Each query string goes through `TKeywordQuery::Parse`, and the
 * tree is then checked three ways: `Matches` against a title, `Canonical` for the normalised text
 * of the tree, and `PositiveText` for the part left after exclusions and wildcards. The match
 * table is parameterised, so each row runs as its own test. The other two tables loop inside one
 * test and report the failing input through the assertion message.
 */
#include "untKeywordQuery.h"

#include <gtest/gtest.h>

namespace {

// One row of the match table: a query, a title to test it against, and whether the title must
// match.
struct TMatchCase
{
    const char* query;
    const char* title;
    bool matches;
};

class KeywordMatch : public ::testing::TestWithParam<TMatchCase>
{
};

// The failure message parses the query a second time to print its canonical tree, so a failing row
// shows how the query was read as well as the wrong outcome.
TEST_P(KeywordMatch, FollowsTheSearchHelp)
{
    const TMatchCase& c = GetParam();
    EXPECT_EQ(TKeywordQuery::Parse(c.query).Matches(c.title), c.matches)
        << "query '" << c.query << "' title '" << c.title << "' tree '"
        << TKeywordQuery::Parse(c.query).Canonical() << "'";
}

// A few rows pin down rules that are easy to break. A '*' needs at least one character, so "ipod*"
// misses "iPod" and "*pod" misses "Pod". Phrase words must be adjacent and in order, so "a b x c"
// fails "b c". Words inside an alternative need neither, so "(a b,c)" matches "b x a". A hyphen
// splits words, so "I-POD" matches "i pod".
INSTANTIATE_TEST_SUITE_P(
    Syntax, KeywordMatch,
    ::testing::Values(
        // all words, by blanks or by commas outside parentheses
        TMatchCase{"ipod nano", "Apple iPod Nano 8GB", true},
        TMatchCase{"ipod nano", "Apple iPod Classic", false},
        TMatchCase{"ipod,nano", "Nano the iPod", true},
        TMatchCase{"ipod,nano", "iPod Touch", false},
        // alternatives
        TMatchCase{"(ipod,iphone)", "Apple iPhone 12", true},
        TMatchCase{"(ipod, iphone) case", "iPod Touch", false},
        TMatchCase{"(ipod, iphone) case", "iPod Touch Case", true},
        // exact phrase
        TMatchCase{"\"red case\"", "Leather Red Case", true},
        TMatchCase{"\"red case\"", "Red Leather Case", false},
        // exclusions
        TMatchCase{"ipod -case", "iPod Nano", true},
        TMatchCase{"ipod -case", "iPod Nano Case", false},
        TMatchCase{"ipod -(case,cover)", "iPod Cover", false},
        TMatchCase{"ipod -(case,cover)", "iPod Dock", true},
        TMatchCase{"ipod -\"red case\"", "iPod Red Case", false},
        TMatchCase{"ipod -\"red case\"", "iPod Case Red", true},
        // '*' is one or more characters
        TMatchCase{"ipod*", "iPods Lot", true}, TMatchCase{"ipod*", "iPod Lot", false},
        TMatchCase{"*pod", "iPod", true}, TMatchCase{"*pod", "Pod", false},
        TMatchCase{"i*d", "iPod", true}, TMatchCase{"ipod -ca*", "iPod Cases", false},
        // case and punctuation do not matter
        TMatchCase{"I-POD", "i pod nano", true}, TMatchCase{"café", "Café Racer", true},
        // lenient reading of broken input
        TMatchCase{"\"red case", "Red Case Leather", true},
        TMatchCase{"(ipod,iphone", "iPhone", true}, TMatchCase{"ipod) nano", "Nano iPod", true},
        TMatchCase{"() ipod", "iPod", true}, TMatchCase{"ipod -", "iPod", true},
        TMatchCase{"", "anything at all", true},
        // words shared between terms, alternatives and phrases, as the word index sees them
        TMatchCase{"\"red red\"", "Red Red Case", true},
        TMatchCase{"\"red red\"", "Red Case Red", false},
        TMatchCase{"\"a b\" \"b c\"", "a b c", true},
        TMatchCase{"\"a b\" \"b c\"", "a b x c", false},
        TMatchCase{"(case,cover) case", "iPod Case", true}, TMatchCase{"(a b,c)", "b x a", true},
        TMatchCase{"(a b,c)", "a x", false}, TMatchCase{"ipod -(case,ipod)", "iPod", false},
        TMatchCase{"ab* -abc", "abc", false}, TMatchCase{"ab* -abc", "abd", true},
        TMatchCase{"(ipod,i*d) -nano", "iPad Nano", false},
        TMatchCase{"(ipod,i*d) -nano", "iPad Mini", true}));

// Broken or redundant input collapses to one canonical form. Spaces and repeated commas vanish, an
// unclosed group or phrase is closed, a nested group is flattened, empty groups and phrases drop
// out, and repeated '*' and '-' merge into one.
TEST(KeywordQuery, ReadsBrokenInputLenientlyIntoTheSameTree)
{
    const struct
    {
        const char* text;
        const char* canonical;
    } cases[] = {
        {"  ipod   nano ", "ipod nano"},
        {"ipod,,nano", "ipod nano"},
        {"(a,b", "(a,b)"},
        {"((a,b),c)", "(a,b) c"},
        {"-(a,b)", "-(a,b)"},
        {"--word", "-word"},
        {"\"\"", ""},
        {"()", ""},
        {"-()", ""},
        {"\"ab c", "\"ab c\""},
        {"a***b", "a*b"},
        {")(", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKeywordQuery::Parse(c.text).Canonical(), c.canonical) << c.text;
}

// Exclusions and wildcard words are dropped and phrase quotes removed. An alternative containing a
// wildcard member is dropped whole: "(a*,ipod)" gives "" and "(*,ipod) nano" gives "nano".
// Alternatives are written back with ", " between them.
TEST(KeywordQuery, PositiveTextLeavesExclusionsAndWildcardsToUs)
{
    const struct
    {
        const char* text;
        const char* positive;
    } cases[] = {
        {"ipod nano -case", "ipod nano"},
        {"(ipod,iphone) -(case,cover)", "(ipod, iphone)"},
        {"\"red case\" ipod", "red case ipod"},
        {"ipod* nano", "ipod nano"},
        {"(a*,ipod)", ""},
        {"(*,ipod) nano", "nano"},
        {"-only", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKeywordQuery::Parse(c.text).PositiveText(), c.positive) << c.text;
}

} // namespace
