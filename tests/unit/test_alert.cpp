/*
 * Exercises the alert record against a real database file. Each fixture test builds a schema,
 * creates alerts through TAlert::CreateNew, changes them with setters and Save, and reads them
 * back through Load, which runs the by-id query and hands the open query to TAlert::Create. The
 * tests pin down several rules: which store failures come back as exceptions and which as a
 * refusal with a message, how names are compared across letter case and Unicode composition, how
 * prices are validated, and how the category is packed into one text column. Two fixture-free
 * tests check the value rules on a default-constructed TAlert.
 */
#include "TestEnv.h"
#include "cls.Alert.h"
#include "untStore.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets GoogleTest print a QString in failure messages as quoted UTF-8 text; it sits in the global
// namespace, where QString lives, so argument-dependent lookup finds it.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// SetUp runs before every test, so each test starts with a new schema, ids start again from the
// first and the alert count starts at zero.
class AlertTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The schema is created in the file before the connection is opened on it, so the
        // connection sees the tables.
        const QString file = fEnv.Root() + QStringLiteral("/DB.mdb");
        CreateSchema(file);
        fConn.Open(file);
    }

    // Reads an alert straight from the store by id through a named parameter, apart from the
    // TAlert under test, so a test sees what Save actually wrote; for an id with no row the result
    // is an empty record, as the last test shows.
    TAlert Load(int id)
    {
        TQuery q(fConn);
        q.SetSQL(Sql::kAlertByIdNamed);
        q.SetParam(QStringLiteral("ID"), id);
        q.Open();
        return TAlert::Create(q);
    }

    // Counts every stored alert by opening the by-name list with no parameters and taking its
    // record count.
    int AlertCount()
    {
        TQuery q(fConn);
        OpenQuery(&q, Sql::kAlertsByName, 0, {});
        return q.RecordCount();
    }

    TTestEnv fEnv;
    TConnection fConn;
};

TEST_F(AlertTest, CreateNewStoresNameKeywordsCountryAndLeavesDefaults)
{
    TQuery q(fConn);
    TAlert::CreateNew(q, QStringLiteral("First"), QStringLiteral("a"), QStringLiteral("Spain"));
    const TAlert a = TAlert::CreateNew(q, QStringLiteral("Lamps"), QStringLiteral("tiffany lamp"),
                                       QStringLiteral("United Kingdom"));
    EXPECT_FALSE(a.Error());
    EXPECT_EQ(a.ErrorMsg(), QString());
    // The earlier CreateNew takes id 1, so ids are handed out in insertion order starting from 1
    // in a new schema.
    EXPECT_EQ(a.Id(), 2);
    EXPECT_EQ(a.Name(), QStringLiteral("Lamps"));
    EXPECT_EQ(a.Keywords(), QStringLiteral("tiffany lamp"));
    EXPECT_EQ(a.Country(), QStringLiteral("United Kingdom"));
    // Fields not passed to CreateNew come back as zero, false or empty.
    EXPECT_EQ(a.SearchType(), 0);
    EXPECT_EQ(a.StartedWithin(), 0);
    EXPECT_EQ(a.AutomaticInterval(), 0);
    EXPECT_FALSE(a.UseCategory() || a.AutomaticMode() || a.SearchDescription() ||
                 a.Misspellings() || a.ListedinPaypal() || a.AudioAlert());
    EXPECT_EQ(a.MinPrice(), QString());
    EXPECT_EQ(a.MaxPrice(), QString());
    EXPECT_EQ(a.CategoryID(), 0);
    EXPECT_EQ(a.CategoryName(), QString());
}

// Each case stores one name and then asks for another. The refused cases differ only in letter
// case or in how an accented letter is composed. The last case differs in one letter, so it must
// be accepted.
TEST_F(AlertTest, CreateNewRefusesANameTakenInAnyLetterCase)
{
    const struct
    {
        const char16_t* taken;
        const char16_t* asked;
        bool refused;
    } cases[] = {
        {u"Test", u"TEST", true},
        {u"Caf\u00e9", u"CAF\u00c9", true},
        {u"\u0395\u03bb\u03bb\u03ac\u03b4\u03b1", u"\u0395\u039b\u039b\u0386\u0394\u0391", true},
        {u"Cafe\u0301 noir", u"CAF\u00c9 NOIR", true}, // the same letters, composed otherwise
        {u"Cafe au lait", u"Caf\u00e9 au lait", false},
    };
    // Running total of stored alerts. A refusal adds only the taken name (1) and an acceptance
    // adds both (2), so the five cases give 1, 2, 3, 4 and then 6.
    int count = 0;
    for (const auto& c : cases) {
        const QString taken = QString::fromUtf16(c.taken);
        const QString asked = QString::fromUtf16(c.asked);
        SCOPED_TRACE(asked.toStdString());
        // Alerts from earlier cases stay in the database, so each taken name must also not clash
        // with any earlier one, or the ASSERT stops the test.
        TQuery q(fConn);
        ASSERT_FALSE(
            TAlert::CreateNew(q, taken, QStringLiteral("a"), QStringLiteral("Spain")).Error());
        const TAlert b = TAlert::CreateNew(q, asked, QStringLiteral("b"), QStringLiteral("Italy"));
        count += c.refused ? 1 : 2;
        EXPECT_EQ(b.Error(), c.refused);
        if (c.refused) {
            EXPECT_EQ(b.ErrorMsg(), QStringLiteral("An alert with this name already exists"));
            // A refused alert keeps id 0, so nothing was written for it.
            EXPECT_EQ(b.Id(), 0);
        }
        EXPECT_EQ(AlertCount(), count);
    }
}

// Failures raised by the database itself are not turned into Error(); they propagate to the caller
// as EDatabaseError.
TEST_F(AlertTest, StoreErrorsReachTheCaller)
{
    TQuery q(fConn);
    // 101 characters is one past the longest name accepted below, and an empty name is refused by
    // the store as well; neither call leaves a row behind.
    EXPECT_THROW(TAlert::CreateNew(q, QString(101, QLatin1Char('n')), QStringLiteral("k"),
                                   QStringLiteral("Spain")),
                 EDatabaseError);
    EXPECT_THROW(TAlert::CreateNew(q, QString(), QStringLiteral("k"), QStringLiteral("Spain")),
                 EDatabaseError);
    EXPECT_EQ(AlertCount(), 0);

    TAlert a = TAlert::CreateNew(q, QString(100, QLatin1Char('n')), QStringLiteral("k"),
                                 QStringLiteral("Spain"));
    ASSERT_FALSE(a.Error());
    a.SetCategoryID(1);
    a.SetMinPrice(QStringLiteral("12345678901")); // 11 characters: the column holds 10
    // The price is a valid number, so it passes validation and reaches the column, where the
    // length limit makes the store throw.
    EXPECT_THROW(a.Save(q), EDatabaseError);
}

// Sets every field to a non-default value that differs from CreateNew's, then reloads, so a column
// that Save swaps or skips shows as a mismatch.
TEST_F(AlertTest, SaveWritesEveryValueToItsOwnColumn)
{
    TQuery q(fConn);
    TAlert a = TAlert::CreateNew(q, QStringLiteral("Coins"), QStringLiteral("silver"),
                                 QStringLiteral("Canada"));
    a.SetName(QStringLiteral("Old coins"));
    a.SetKeywords(QStringLiteral("silver dollar"));
    a.SetCountry(QStringLiteral("Hong Kong"));
    a.SetSearchType(1);
    a.SetStartedWithin(4);
    a.SetCategoryID(11116);
    a.SetCategoryName(QStringLiteral("Coins & Paper Money"));
    a.SetUseCategory(true);
    a.SetAutomaticMode(true);
    a.SetAutomaticInterval(3);
    a.SetSearchDescription(true);
    a.SetMisspellings(false);
    a.SetListedinPaypal(true);
    a.SetMinPrice(QStringLiteral("1.50"));
    a.SetMaxPrice(QStringLiteral("99"));
    a.SetAudioAlert(true);
    a.Save(q);

    const TAlert b = Load(a.Id());
    EXPECT_EQ(b.Id(), a.Id());
    EXPECT_EQ(b.Name(), QStringLiteral("Old coins"));
    EXPECT_EQ(b.Keywords(), QStringLiteral("silver dollar"));
    EXPECT_EQ(b.Country(), QStringLiteral("Hong Kong"));
    EXPECT_EQ(b.SearchType(), 1);
    EXPECT_EQ(b.StartedWithin(), 4);
    EXPECT_EQ(b.CategoryID(), 11116);
    EXPECT_EQ(b.CategoryName(), QStringLiteral("Coins & Paper Money"));
    EXPECT_TRUE(b.UseCategory());
    EXPECT_TRUE(b.AutomaticMode());
    EXPECT_EQ(b.AutomaticInterval(), 3);
    EXPECT_TRUE(b.SearchDescription());
    EXPECT_FALSE(b.Misspellings());
    EXPECT_TRUE(b.ListedinPaypal());
    EXPECT_EQ(b.MinPrice(), QStringLiteral("1.50"));
    EXPECT_EQ(b.MaxPrice(), QStringLiteral("99"));
    EXPECT_TRUE(b.AudioAlert());

    // Reads the raw row. Booleans are stored as 1 and 0, and the category id and name share one
    // column: the id, a bar, then the name in double quotes.
    OpenQuery(&q, Sql::kAlertById, 1, {a.Id()});
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("listedpaypal")), 1);
    EXPECT_EQ(q.FieldAsInteger(QStringLiteral("misspellings")), 0);
    EXPECT_EQ(q.FieldAsString(QStringLiteral("category")),
              QStringLiteral("11116|\"Coins & Paper Money\""));
}

// Save checks a new name against other alerts' names by the same rule as CreateNew. A refusal
// returns false, sets the error and leaves the stored row unchanged.
TEST_F(AlertTest, SaveRefusesANameAnotherAlertHasAndKeepsItsOwn)
{
    TQuery q(fConn);
    TAlert coins = TAlert::CreateNew(q, QStringLiteral("Old coins"), QStringLiteral("silver"),
                                     QStringLiteral("Canada"));
    TAlert stamps = TAlert::CreateNew(q, QStringLiteral("Stamps"), QStringLiteral("s"),
                                      QStringLiteral("India"));
    stamps.SetName(QStringLiteral("old COINS"));
    EXPECT_FALSE(stamps.Save(q));
    EXPECT_TRUE(stamps.Error());
    EXPECT_EQ(stamps.ErrorMsg(), QStringLiteral("An alert with this name already exists"));
    // Load rereads the row, which shows that the refused name was never written.
    EXPECT_EQ(Load(stamps.Id()).Name(), QStringLiteral("Stamps"));

    // Its own name in another letter case is no clash, and a refusal does not stick.
    stamps.SetName(QStringLiteral("STAMPS"));
    EXPECT_TRUE(stamps.Save(q));
    EXPECT_FALSE(stamps.Error());
    EXPECT_EQ(stamps.ErrorMsg(), QString());
    EXPECT_EQ(Load(stamps.Id()).Name(), QStringLiteral("STAMPS"));
    // Saving coins under its unchanged name still succeeds, since the clash check skips the
    // alert's own row.
    coins.SetKeywords(QStringLiteral("gold"));
    EXPECT_TRUE(coins.Save(q));

    // Letter case beyond ASCII and other compositions of the same letters count as the same name.
    TAlert cafe = TAlert::CreateNew(q, QString::fromUtf16(u"Cafe\u0301 \u0395\u03bb\u03ac"),
                                    QStringLiteral("k"), QStringLiteral("France"));
    // Both spellings match cafe's stored name only once case folding and composition are both
    // taken into account.
    for (const char16_t* name :
         {u"CAF\u00c9 \u0395\u039b\u0386", u"caf\u00e9 \u03b5\u03bb\u03ac"}) {
        stamps.SetName(QString::fromUtf16(name));
        EXPECT_FALSE(stamps.Save(q));
        EXPECT_EQ(stamps.ErrorMsg(), QStringLiteral("An alert with this name already exists"));
    }
    // cafe may take the same letters in another case and composition, since the only match is its
    // own row.
    cafe.SetName(QString::fromUtf16(u"CAF\u00c9 \u0395\u039b\u0386"));
    EXPECT_TRUE(cafe.Save(q));
}

// Each case sets both prices on one stored alert, then checks ValueProblem, the result of Save,
// the message Save leaves and what the row holds.
TEST_F(AlertTest, SaveRefusesPricesThatAreNoNumbersOrInTheWrongOrder)
{
    const QString notANumber = QStringLiteral(
        "The lowest price is not a number (use digits and at most one full stop, such as 25 or "
        "9.99)");
    const QString maxNotANumber = QStringLiteral(
        "The highest price is not a number (use digits and at most one full stop, such as 25 or "
        "9.99)");
    const QString aboveMax = QStringLiteral("The lowest price is above the highest price");
    // A price must be empty, or ASCII digits with at most one full stop and at least one digit. So
    // .5 and 1. pass, while a lone full stop, a sign, a comma, a blank, a trailing newline or a
    // non-ASCII digit fail. The order check is numeric: 100 against 99.99 is refused even though
    // 100 sorts first as text, and equal prices pass.
    const struct
    {
        const char* min;
        const char* max;
        QString problem;
    } cases[] = {
        {"", "", QString()},        {"10", "", QString()},       {"", "99.50", QString()},
        {"9.99", "10", QString()},  {"10", "10", QString()},     {".5", "1.", QString()},
        {"1,000", "", notANumber},  {"1.2.3", "", notANumber},   {".", "", notANumber},
        {"-5", "", notANumber},     {" 5", "", notANumber},      {"5&x=1", "", notANumber},
        {"\u0665", "", notANumber}, // an Arabic-Indic digit
        {"", "ten", maxNotANumber}, {"", "12\n", maxNotANumber}, {"100", "99.99", aboveMax},
        {"9.5", "9.49", aboveMax},
    };
    TQuery q(fConn);
    TAlert a = TAlert::CreateNew(q, QStringLiteral("Prices"), QStringLiteral("k"),
                                 QStringLiteral("Spain"));
    // A valid pair is saved first, so every refused case has earlier stored values to compare
    // against.
    a.SetMinPrice(QStringLiteral("1"));
    a.SetMaxPrice(QStringLiteral("2"));
    ASSERT_TRUE(a.Save(q));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.min) + " / " + c.max);
        a.SetMinPrice(QString::fromUtf8(c.min));
        a.SetMaxPrice(QString::fromUtf8(c.max));
        // ValueProblem gives the same message that Save then reports, and Save succeeds exactly
        // when there is none; a success also clears the message left by an earlier refusal.
        EXPECT_EQ(a.ValueProblem(), c.problem);
        EXPECT_EQ(a.Save(q), c.problem.isEmpty());
        EXPECT_EQ(a.ErrorMsg(), c.problem);
        const TAlert stored = Load(a.Id());
        if (c.problem.isEmpty()) {
            EXPECT_EQ(stored.MinPrice(), QString::fromUtf8(c.min));
            EXPECT_EQ(stored.MaxPrice(), QString::fromUtf8(c.max));
        } else {
            // A refused pair is not written: the row still holds the values of the last successful
            // save, which never equal the refused pair in this sequence.
            EXPECT_NE(stored.MinPrice() + "/" + stored.MaxPrice(),
                      QString::fromUtf8(c.min) + "/" + QString::fromUtf8(c.max));
        }
    }
}

// These names hold the bar delimiter, double quotes, leading and trailing blanks and non-ASCII
// letters, and each must survive being packed into the category column and parsed back.
TEST_F(AlertTest, CategoryNamesReadBackExactly)
{
    const QString names[] = {
        QStringLiteral("Clothing, Shoes & Accessories"),
        QStringLiteral("12\" Vinyl \"LP\""),
        QStringLiteral("\""),
        QStringLiteral("a|b \"c\"|d"),
        QStringLiteral("  padded  "),
        QStringLiteral("Münzen & Banknoten"),
    };
    TQuery q(fConn);
    TAlert a =
        TAlert::CreateNew(q, QStringLiteral("Cat"), QStringLiteral("k"), QStringLiteral("France"));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        a.SetCategoryID(11450);
        a.SetCategoryName(name);
        ASSERT_TRUE(a.Save(q));
        const TAlert b = Load(a.Id());
        EXPECT_EQ(b.CategoryID(), 11450);
        EXPECT_EQ(b.CategoryName(), name);
    }
}

// Save refuses a name whose packed text exceeds the category column and reports a reason, so the
// store does not get to throw. Quotes inside the name are doubled, and the doubling counts toward
// the limit.
TEST_F(AlertTest, ACategoryTextTooLongForItsColumnIsRefusedWithAReason)
{
    TQuery q(fConn);
    TAlert a =
        TAlert::CreateNew(q, QStringLiteral("Cat"), QStringLiteral("k"), QStringLiteral("France"));
    a.SetCategoryID(1);
    a.SetCategoryName(QString(46, QLatin1Char('c'))); // 1|"..." is 50 characters: fits
    EXPECT_TRUE(a.Save(q));
    a.SetCategoryName(QString(45, QLatin1Char('c')) + QLatin1Char('"')); // 51 once doubled
    EXPECT_FALSE(a.Save(q));
    EXPECT_EQ(a.ErrorMsg(), QStringLiteral("The name of the chosen category is too long to be "
                                           "stored; choose another category"));
    // The refused save leaves the 46-letter name from the first save in the row.
    EXPECT_EQ(Load(a.Id()).CategoryName(), QString(46, QLatin1Char('c')));
}

// Writes raw texts into the category column with a direct UPDATE, bypassing TAlert, and checks how
// Load reads them. The text must be exactly two items: an integer id, then a name that is quoted
// if it has blanks. Any other shape reads as id 0 with no name, and an id that is not positive
// keeps its value but loses the name.
TEST_F(AlertTest, StoredCategoryTextIsParsedStrictly)
{
    struct Case
    {
        const char* stored;
        int id;
        const char* name;
    };
    const Case cases[] = {
        {"123|\"Coins Paper\"", 123, "Coins Paper"},
        {"0|\"\"", 0, ""},
        {"77", 0, ""},               // a bare id
        {"", 0, ""},                 // empty
        {"5|Foo Bar", 0, ""},        // unquoted name with a blank: three items
        {"12|Single", 12, "Single"}, // unquoted name without a blank
        {"-4|\"Negative\"", -4, ""}, // no name for an id that is not positive
        {"abc|\"Letters\"", 0, ""},  // not a number
        {"0|\"Name for none\"", 0, ""},
    };
    TQuery q(fConn);
    const TAlert a =
        TAlert::CreateNew(q, QStringLiteral("Cat"), QStringLiteral("k"), QStringLiteral("France"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The same query object is reused: SetSQL replaces the statement, and both parameters are
        // bound anew each round.
        q.SetSQL(QStringLiteral("UPDATE alerts SET category=:C WHERE id=:ID"));
        q.SetParam(QStringLiteral("C"), QString::fromUtf8(c.stored));
        q.SetParam(QStringLiteral("ID"), a.Id());
        q.ExecSQL();
        const TAlert b = Load(a.Id());
        EXPECT_EQ(b.CategoryID(), c.id);
        EXPECT_EQ(b.CategoryName(), QString::fromUtf8(c.name));
    }
}

// CategoryName reads empty while the id is not positive, whatever name was set. CategoryText packs
// the id, a bar and the quoted name, so id 0 gives 0 followed by an empty quoted name.
TEST(AlertValuesTest, CategoryTextAndNameRule)
{
    TAlert a;
    a.SetCategoryName(QStringLiteral("Early")); // id still 0
    EXPECT_EQ(a.CategoryName(), QString());
    a.SetCategoryID(123);
    a.SetCategoryName(QStringLiteral("Coins Paper"));
    EXPECT_EQ(a.CategoryName(), QStringLiteral("Coins Paper"));
    EXPECT_EQ(a.CategoryText(), QStringLiteral("123|\"Coins Paper\""));

    a.SetCategoryID(0);
    EXPECT_EQ(a.CategoryText(), QStringLiteral("0|\"\""));
    EXPECT_EQ(a.CategoryName(), QString());
}

// StartedWithinSeconds maps indexes 0 to 5 to fixed windows, and any index outside that range,
// above or below, to the same widest value. IntervalMs gives 0 while automatic mode is off. When
// it is on, indexes 0 to 4 map to milliseconds (900000 ms is 15 minutes) and any other index maps
// to 0.
TEST(AlertValuesTest, TimeWindowAndIntervalTables)
{
    const std::pair<int, int> windows[] = {{0, 300},      {1, 600},      {2, 1800},
                                           {3, 3600},     {4, 43200},    {5, 86400},
                                           {6, 25056000}, {7, 25056000}, {-1, 25056000}};
    for (auto [index, seconds] : windows) {
        TAlert a;
        a.SetStartedWithin(index);
        EXPECT_EQ(a.StartedWithinSeconds(), seconds) << index;
    }
    const std::pair<int, int> intervals[] = {{0, 300000},  {1, 900000}, {2, 1800000}, {3, 2700000},
                                             {4, 3600000}, {5, 0},      {-1, 0}};
    for (auto [index, ms] : intervals) {
        TAlert a;
        a.SetAutomaticInterval(index);
        EXPECT_EQ(a.IntervalMs(), 0) << "automatic off, " << index;
        a.SetAutomaticMode(true);
        EXPECT_EQ(a.IntervalMs(), ms) << index;
    }
}

// A by-id query with no row still yields a TAlert, with every checked field at its default and no
// error set.
TEST_F(AlertTest, CreateOnAnEmptyResultGivesAnEmptyRecord)
{
    const TAlert a = Load(42);
    EXPECT_EQ(a.Id(), 0);
    EXPECT_EQ(a.Name(), QString());
    EXPECT_EQ(a.CategoryID(), 0);
    EXPECT_FALSE(a.Error());
    EXPECT_FALSE(a.AudioAlert());
}

} // namespace
