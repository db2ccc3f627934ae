/*
 * Maps one row of table `alerts` to a TAlert and back. Rows come in through Create and
 * LoadFromRow, which splits the stored category text with ParseCategory. Values go out through
 * BindParams, which binds each field by parameter name and rebuilds the category text with
 * CategoryText. Before CreateNew inserts or Save updates, NameExists compares the name with every
 * stored name after normalizing and case folding both. Refusals are reported through fError and
 * fErrorMsg; Save also returns false, and CreateNew reads the inserted row back so the alert
 * carries its new id.
 */
#include "cls.Alert.h"

#include "untLog.h"
#include "untStore.h"
#include "untStrFunctions.h"

#include <QStringList>

namespace {
// The window StartedWithinSeconds returns for any fStartedWithin outside 0 to 5.
constexpr int kAnytimeSeconds = 25056000; // 290 days
// Width of the `category` column.
constexpr int kCategoryTextMax = 50;

// True only for digits with at most one full stop and at least one digit: "9.99" and ".5" pass,
// while "." fails for lack of a digit, "1.2.3" fails at its second stop, and "-5" or "" fail
// outright.
bool IsPrice(const QString& text)
{
    bool digit = false;
    bool stop = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (c == QLatin1Char('.') && !stop)
            stop = true;
        else
            return false;
    }
    return digit;
}
} // namespace

const QString TAlert::kNameTaken = QStringLiteral("An alert with this name already exists");

TAlert TAlert::Create(const TQuery& query)
{
    TAlert alert;
    alert.LoadFromRow(query);
    return alert;
}

// fIsNew is set during the insert so that BindParams leaves ID unbound for the store to assign.
TAlert TAlert::CreateNew(TQuery& query, const QString& name, const QString& keywords,
                         const QString& country)
{
    TAlert alert;
    alert.fIsNew = true;
    alert.fCategoryID = 0;
    alert.fError = false;
    alert.SetName(name);
    alert.SetKeywords(keywords);
    alert.SetCountry(country);
    alert.InsertNew(query);
    // Cleared before the read-back, so BindParams now binds ID as well, still 0 at this point.
    alert.fIsNew = false;
    // Reads back only when the insert ran; after a name clash the alert keeps the values passed in
    // and fId stays 0.
    if (!alert.fError) {
        query.SetSQL(Sql::kAlertReadBack);
        alert.BindParams(&query);
        query.Open();
        alert.LoadFromRow(query);
        query.Close();
    }
    siMain.LogInt("Loaded Alert fId", alert.fId);
    return alert;
}

bool TAlert::Save(TQuery& query)
{
    // Reset first so that an earlier refusal does not stick; the name lookup runs only when the
    // values themselves pass, and fId is excluded so the alert's own row is no clash.
    fError = false;
    fErrorMsg = ValueProblem();
    if (fErrorMsg.isEmpty() && NameExists(query, fId))
        fErrorMsg = kNameTaken;
    if (!fErrorMsg.isEmpty()) {
        fError = true;
        siMain.LogString("fErrorMsg", fErrorMsg);
        return false;
    }
    query.SetSQL(Sql::kUpdateAlert);
    BindParams(&query);
    siMain.LogInt("saving with fAutomaticInterval", fAutomaticInterval);
    query.ExecSQL();
    return true;
}

// Checks run in order and the first problem found is returned. The method is not const because
// CategoryText may clear fCategoryName.
QString TAlert::ValueProblem()
{
    if (!fMinPrice.isEmpty() && !IsPrice(fMinPrice))
        return QStringLiteral("The lowest price is not a number (use digits and at most one "
                              "full stop, such as 25 or 9.99)");
    if (!fMaxPrice.isEmpty() && !IsPrice(fMaxPrice))
        return QStringLiteral("The highest price is not a number (use digits and at most one "
                              "full stop, such as 25 or 9.99)");
    // Compared as numbers, so min "25" with max "9.99" is refused, while equal prices pass.
    if (!fMinPrice.isEmpty() && !fMaxPrice.isEmpty() && fMinPrice.toDouble() > fMaxPrice.toDouble())
        return QStringLiteral("The lowest price is above the highest price");
    // The whole stored text counts, not just the name: id 12 adds "12", the bar and three quotes,
    // so 5 characters plus the name, and a name of 45 fits while 46 does not; doubled quotes count
    // twice.
    if (CategoryText().size() > kCategoryTextMax)
        return QStringLiteral("The name of the chosen category is too long to be stored; choose "
                              "another category");
    return QString();
}

// Indexes 0 to 4 stand for 5, 15, 30, 45 and 60 minutes; any other index returns 0, as if
// automatic mode were off.
int TAlert::IntervalMs() const
{
    if (!fAutomaticMode)
        return 0;
    switch (fAutomaticInterval) {
    case 0:
        return 300000;
    case 1:
        return 900000;
    case 2:
        return 1800000;
    case 3:
        return 2700000;
    case 4:
        return 3600000;
    default:
        return 0;
    }
}

// Indexes 0 to 5 stand for 5, 10 and 30 minutes, 1, 12 and 24 hours.
int TAlert::StartedWithinSeconds() const
{
    switch (fStartedWithin) {
    case 0:
        return 300;
    case 1:
        return 600;
    case 2:
        return 1800;
    case 3:
        return 3600;
    case 4:
        return 43200;
    case 5:
        return 86400;
    default:
        return kAnytimeSeconds;
    }
}

// Example: id 7 and name A "B" give 7|"A ""B"""; id 0 gives 0|"".
QString TAlert::CategoryText()
{
    if (fCategoryID == 0)
        fCategoryName.clear();
    QString name = fCategoryName;
    name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QString::number(fCategoryID) + QStringLiteral("|\"") + name + QLatin1Char('"');
}

// fError, fErrorMsg and fIsNew are left untouched; the category column is split by ParseCategory.
void TAlert::LoadFromRow(const TQuery& query)
{
    fId = static_cast<int>(query.FieldAsInteger(QStringLiteral("id")));
    fName = query.FieldAsString(QStringLiteral("name"));
    fKeywords = query.FieldAsString(QStringLiteral("keywords"));
    fCountry = query.FieldAsString(QStringLiteral("country"));
    fSearchType = static_cast<int>(query.FieldAsInteger(QStringLiteral("searchtype")));
    fStartedWithin = static_cast<int>(query.FieldAsInteger(QStringLiteral("startedwithin")));
    fUseCategory = query.FieldAsBoolean(QStringLiteral("usecategory"));
    fAutomaticMode = query.FieldAsBoolean(QStringLiteral("Eautomatic"));
    fAutomaticInterval = static_cast<int>(query.FieldAsInteger(QStringLiteral("automatic")));
    fSearchDescription = query.FieldAsBoolean(QStringLiteral("searchdesc"));
    fMisspellings = query.FieldAsBoolean(QStringLiteral("misspellings"));
    fListedInPaypal = query.FieldAsBoolean(QStringLiteral("listedpaypal"));
    fMinPrice = query.FieldAsString(QStringLiteral("minPrice"));
    fMaxPrice = query.FieldAsString(QStringLiteral("maxPrice"));
    fAudioAlert = query.FieldAsBoolean(QStringLiteral("audio"));
    ParseCategory(query.FieldAsString(QStringLiteral("category")));
}

// Both fields are reset first, so a text that does not split into exactly two parts, or whose id
// does not read as a number, leaves id 0 and no name; an id of 0 or below also keeps the name
// empty.
void TAlert::ParseCategory(const QString& text)
{
    fCategoryID = 0;
    fCategoryName.clear();
    QStringList items;
    SplitText(QLatin1Char('|'), text, &items);
    if (items.size() != 2)
        return;
    bool ok = false;
    const int id = items[0].toInt(&ok);
    fCategoryID = ok ? id : 0;
    if (fCategoryID > 0)
        fCategoryName = items[1];
}

namespace {
// Names that differ only in letter case, in any script, or in how their letters are composed
// are the same name.
QString FoldedName(const QString& name)
{
    // NFC first, so that a composed letter and its decomposed form compare equal, then case
    // folding.
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}
} // namespace

// Folds each stored name in code rather than in the statement, scanning every row until the first
// match; with the default 0 only a row whose id is 0 is skipped.
bool TAlert::NameExists(TQuery& query, int exceptId)
{
    const QString folded = FoldedName(fName);
    query.SetSQL(Sql::kAlertNames);
    query.Open();
    bool exists = false;
    for (; !query.Eof() && !exists; query.Next()) {
        exists = query.FieldAsInteger(QStringLiteral("id")) != exceptId &&
                 FoldedName(query.FieldAsString(QStringLiteral("name"))) == folded;
    }
    query.Close();
    return exists;
}

void TAlert::InsertNew(TQuery& query)
{
    if (NameExists(query)) {
        fError = true;
        fErrorMsg = kNameTaken;
    }
    siMain.LogString("fErrorMsg", fErrorMsg);
    if (fError)
        return;
    query.SetSQL(Sql::kInsertAlert);
    BindParams(&query);
    query.ExecSQL();
}

// A null query is ignored. ID is bound only for an alert that is already stored, and the category
// goes in as CategoryText.
void TAlert::BindParams(TQuery* query)
{
    if (!query)
        return;
    if (!fIsNew)
        SetParamIfPresent(query, QStringLiteral("ID"), fId);
    SetParamIfPresent(query, QStringLiteral("Name"), fName);
    SetParamIfPresent(query, QStringLiteral("Keywords"), fKeywords);
    SetParamIfPresent(query, QStringLiteral("Country"), fCountry);
    SetParamIfPresent(query, QStringLiteral("SearchType"), fSearchType);
    SetParamIfPresent(query, QStringLiteral("StartedWithin"), fStartedWithin);
    SetParamIfPresent(query, QStringLiteral("Category"), CategoryText());
    SetParamIfPresent(query, QStringLiteral("UseCategory"), fUseCategory);
    SetParamIfPresent(query, QStringLiteral("AutomaticMode"), fAutomaticMode);
    SetParamIfPresent(query, QStringLiteral("AutomaticInterval"), fAutomaticInterval);
    SetParamIfPresent(query, QStringLiteral("SearchDescription"), fSearchDescription);
    SetParamIfPresent(query, QStringLiteral("Misspellings"), fMisspellings);
    SetParamIfPresent(query, QStringLiteral("ListedinPaypal"), fListedInPaypal);
    SetParamIfPresent(query, QStringLiteral("MinPrice"), fMinPrice);
    SetParamIfPresent(query, QStringLiteral("MaxPrice"), fMaxPrice);
    SetParamIfPresent(query, QStringLiteral("AudioAlert"), fAudioAlert);
}
