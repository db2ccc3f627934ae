// The alert editor: checks before anything is written, every option through the store and back,
// the form's rules, the price key filter, the misspellings warning and delete.
#include "AccessibleNames.h"
#include "TestEnv.h"
#include "cls.Alert.h"
#include "dlgAlert.h"
#include "dlgAudioTrack.h"
#include "dlgCategorySuggest.h"
#include "dlgSearchHelp.h"
#include "untMessageBox.h"
#include "untStore.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {
// Every refusal text is this heading followed directly by the reason, as the check kUnable +
// reason shows.
const QString kUnable = QStringLiteral("Unable to save the alert\r");
const QString kNoName = QStringLiteral("No name entered for the alert");
const QString kNoKeywords = QStringLiteral("No keyword(s) entered for the alert");
const QString kTaken = QStringLiteral("An alert with this name already exists");

// A missing control stops the whole run with its name, so a renamed control fails at once and no
// null pointer is used.
template <class T> T* Find(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}
} // namespace

class TestAlertEditor : public QObject
{
    Q_OBJECT

private:
    // The connection is reset before the environment, so the database file is closed before the
    // environment that holds it goes away.
    std::unique_ptr<TTestEnv> fEnv;
    std::unique_ptr<TConnection> fConn;

    // The alert is first stored with keyword "k" and United States; when `edit` is given it is
    // applied and saved again. Returns the stored id, which starts at 1 in a fresh database.
    int AddAlert(const QString& name, const std::function<void(TAlert&)>& edit = {})
    {
        TQuery q(*fConn);
        TAlert a = TAlert::CreateNew(q, name, QStringLiteral("k"), QStringLiteral("United States"));
        if (edit) {
            edit(a);
            a.Save(q);
        }
        return a.Id();
    }

    // Every stored value of every alert, to see that nothing was written.
    QString Dump()
    {
        TQuery q(*fConn);
        OpenQuery(&q, QStringLiteral("SELECT * FROM alerts ORDER BY id"), 0, {});
        QStringList rows;
        for (; !q.Eof(); q.Next()) {
            QStringList values;
            for (const char* c :
                 {"id", "name", "keywords", "searchtype", "startedwithin", "category",
                  "usecategory", "Eautomatic", "automatic", "searchdesc", "misspellings",
                  "listedpaypal", "minPrice", "maxPrice", "country", "audio"})
                values << q.FieldAsString(QString::fromLatin1(c));
            rows << values.join(QLatin1Char('|'));
        }
        return rows.join(QLatin1Char('\n'));
    }

    // Gives an empty string when no box was shown, which the misspellings test compares against.
    static QString LastShown()
    {
        const auto& shown = TMessageBox::Shown();
        return shown.empty() ? QString() : shown.back().text;
    }

private slots:
    // Turned on once for the run; the list of shown boxes is cleared per test in init.
    void initTestCase() { TMessageBox::SetAnswering(true); }

    void init()
    {
        fEnv = std::make_unique<TTestEnv>();
        // Each test makes a new schema in its own file, so ids start from 1 again.
        const QString file = fEnv->Root() + QStringLiteral("/DB.mdb");
        CreateSchema(file);
        fConn = std::make_unique<TConnection>();
        fConn->Open(file);
        TMessageBox::ClearShown();
    }

    void cleanup()
    {
        fConn.reset();
        fEnv.reset();
    }

    // Cases: both fields empty reports the missing keywords rather than the missing name; " lamps
    // " clashes with "Lamps" after trimming and ignoring case, and the accented upper-case name
    // clashes with its lower-case form; "1,000" and "12.5.0" are no numbers; 100 above 99.99 is
    // refused.
    void RefusedSavesShowTheReasonAndWriteNothing_data()
    {
        QTest::addColumn<bool>("editStamps");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("keywords");
        QTest::addColumn<QString>("minPrice");
        QTest::addColumn<QString>("maxPrice");
        QTest::addColumn<QString>("reason");
        const QString lowNaN = QStringLiteral("The lowest price is not a number (use digits and at "
                                              "most one full stop, such as 25 or 9.99)");
        const QString highNaN = QStringLiteral("The highest price is not a number (use digits and "
                                               "at most one full stop, such as 25 or 9.99)");
        QTest::newRow("blank name") << false << "   "
                                    << "ipod"
                                    << ""
                                    << "" << kNoName;
        QTest::newRow("blank keywords") << false << "Pods"
                                        << " \t "
                                        << ""
                                        << "" << kNoKeywords;
        QTest::newRow("both empty") << false << ""
                                    << ""
                                    << ""
                                    << "" << kNoKeywords;
        QTest::newRow("name taken on create") << false << " lamps "
                                              << "ipod"
                                              << ""
                                              << "" << kTaken;
        QTest::newRow("name taken on rename") << true << "LAMPS"
                                              << "stamp"
                                              << ""
                                              << "" << kTaken;
        QTest::newRow("name taken beyond ASCII")
            << true << QString::fromUtf16(u"\u00c9T\u00c9 LAMPS") << "stamp"
            << ""
            << "" << kTaken;
        QTest::newRow("name emptied on edit") << true << ""
                                              << "stamp"
                                              << ""
                                              << "" << kNoName;
        QTest::newRow("pasted lowest price") << false << "Pods"
                                             << "ipod"
                                             << "1,000"
                                             << "" << lowNaN;
        QTest::newRow("highest price with two stops") << true << "Stamps"
                                                      << "stamp"
                                                      << ""
                                                      << "12.5.0" << highNaN;
        QTest::newRow("lowest above highest")
            << false << "Pods"
            << "ipod"
            << "100"
            << "99.99" << QStringLiteral("The lowest price is above the highest price");
    }
    void RefusedSavesShowTheReasonAndWriteNothing()
    {
        QFETCH(bool, editStamps);
        QFETCH(QString, name);
        QFETCH(QString, keywords);
        QFETCH(QString, minPrice);
        QFETCH(QString, maxPrice);
        QFETCH(QString, reason);
        // Three alerts give names to clash with; the Stamps id is kept for the rename cases.
        AddAlert(QStringLiteral("Lamps"));
        AddAlert(QString::fromUtf16(u"\u00e9t\u00e9 lamps"));
        const int stamps = AddAlert(QStringLiteral("Stamps"));
        const QString before = Dump();

        // The delete callback fails the test if it is ever called.
        TdAlert dlg(*fConn, [](int) { QFAIL("nothing is deleted"); });
        if (editStamps)
            QVERIFY(dlg.LoadAlert(stamps));
        Find<QLineEdit>(dlg, "edName")->setText(name);
        Find<QLineEdit>(dlg, "edKeywords")->setText(keywords);
        Find<QLineEdit>(dlg, "edMinPrice")->setText(minPrice);
        Find<QLineEdit>(dlg, "edMaxPrice")->setText(maxPrice);
        Find<QPushButton>(dlg, "btnSaveChanges")->click();

        // Exactly one box is shown, and it is a critical one.
        QCOMPARE(TMessageBox::Shown().size(), size_t(1));
        QCOMPARE(TMessageBox::Shown().front().icon, QMessageBox::Critical);
        QCOMPARE(LastShown(), kUnable + reason);
        QVERIFY(dlg.result() != QDialog::Accepted);
        QCOMPARE(Dump(), before);
        // The trimmed texts stay in the edits after a refusal too.
        QCOMPARE(Find<QLineEdit>(dlg, "edName")->text(), name.trimmed());
        QCOMPARE(Find<QLineEdit>(dlg, "edKeywords")->text(), keywords.trimmed());
    }

    void EveryOptionGoesThroughTheStoreAndBack()
    {
        // The category is set through the seed alert, since the dialog below only loads it.
        const int id = AddAlert(QStringLiteral("Seed"), [](TAlert& a) {
            a.SetCategoryID(11450);
            a.SetCategoryName(QStringLiteral("Clothing, Shoes & Accessories"));
        });
        {
            TdAlert dlg(*fConn, {});
            QVERIFY(dlg.LoadAlert(id));
            Find<QLineEdit>(dlg, "edName")->setText(QStringLiteral("  Brass clocks "));
            Find<QLineEdit>(dlg, "edKeywords")->setText(QStringLiteral(" brass clock -quartz"));
            // Index 2 of the country list is Canada, as the stored country checks.
            Find<QComboBox>(dlg, "cbCountry")->setCurrentIndex(2); // Canada
            Find<QComboBox>(dlg, "cbSearchType")->setCurrentIndex(1);
            Find<QComboBox>(dlg, "cbStartedWithin")->setCurrentIndex(4);
            Find<QCheckBox>(dlg, "cbAutomaticMode")->setChecked(true);
            // The timer index is stored in "automatic" and the automatic mode box in "Eautomatic",
            // as the checks below show.
            Find<QComboBox>(dlg, "cbTimer")->setCurrentIndex(3);
            Find<QCheckBox>(dlg, "cbSearchDesc")->setChecked(true);
            Find<QCheckBox>(dlg, "cbListedPP")->setChecked(true);
            Find<QCheckBox>(dlg, "cbMisspellings")->setChecked(true);
            Find<QCheckBox>(dlg, "cbAudio")->setChecked(true);
            Find<QLineEdit>(dlg, "edMinPrice")->setText(QStringLiteral("10"));
            Find<QLineEdit>(dlg, "edMaxPrice")->setText(QStringLiteral("99.50"));
            Find<QRadioButton>(dlg, "rbSearchCategory")->setChecked(true);
            Find<QPushButton>(dlg, "btnSaveChanges")->click();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            // A successful save shows no message box.
            QVERIFY(TMessageBox::Shown().empty());
        }

        TQuery q(*fConn);
        OpenQuery(&q, Sql::kAlertById, 1, {id});
        QCOMPARE(q.RecordCount(), 1);
        const auto text = [&](const char* c) { return q.FieldAsString(QString::fromLatin1(c)); };
        const auto number = [&](const char* c) { return q.FieldAsInteger(QString::fromLatin1(c)); };
        QCOMPARE(text("name"), QStringLiteral("Brass clocks"));
        QCOMPARE(text("keywords"), QStringLiteral("brass clock -quartz"));
        QCOMPARE(text("country"), QStringLiteral("Canada"));
        QCOMPARE(number("searchtype"), 1);
        QCOMPARE(number("startedwithin"), 4);
        QCOMPARE(number("Eautomatic"), 1);
        QCOMPARE(number("automatic"), 3);
        QCOMPARE(number("searchdesc"), 1);
        QCOMPARE(number("listedpaypal"), 1);
        QCOMPARE(number("misspellings"), 1);
        QCOMPARE(number("audio"), 1);
        QCOMPARE(text("minPrice"), QStringLiteral("10"));
        QCOMPARE(text("maxPrice"), QStringLiteral("99.50"));
        QCOMPARE(number("usecategory"), 1);
        // The category is stored as the id, a pipe, and the name in double quotes, so the comma
        // inside the name does not split it.
        QCOMPARE(text("category"), QStringLiteral("11450|\"Clothing, Shoes & Accessories\""));
        q.Close();

        TdAlert again(*fConn, {});
        QVERIFY(again.LoadAlert(id));
        // A dialog loads an alert only once; a second call returns false.
        QVERIFY(!again.LoadAlert(id)); // once only
        QCOMPARE(Find<QLineEdit>(again, "edName")->text(), QStringLiteral("Brass clocks"));
        QCOMPARE(Find<QLineEdit>(again, "edKeywords")->text(),
                 QStringLiteral("brass clock -quartz"));
        QCOMPARE(Find<QComboBox>(again, "cbCountry")->currentText(), QStringLiteral("Canada"));
        QCOMPARE(Find<QComboBox>(again, "cbSearchType")->currentIndex(), 1);
        QCOMPARE(Find<QComboBox>(again, "cbStartedWithin")->currentIndex(), 4);
        QVERIFY(Find<QCheckBox>(again, "cbAutomaticMode")->isChecked());
        QCOMPARE(Find<QComboBox>(again, "cbTimer")->currentIndex(), 3);
        QVERIFY(Find<QCheckBox>(again, "cbSearchDesc")->isChecked());
        QVERIFY(Find<QCheckBox>(again, "cbListedPP")->isChecked());
        QVERIFY(Find<QCheckBox>(again, "cbMisspellings")->isChecked());
        QVERIFY(Find<QCheckBox>(again, "cbAudio")->isChecked());
        QCOMPARE(Find<QLineEdit>(again, "edMinPrice")->text(), QStringLiteral("10"));
        QCOMPARE(Find<QLineEdit>(again, "edMaxPrice")->text(), QStringLiteral("99.50"));
        QVERIFY(Find<QRadioButton>(again, "rbSearchCategory")->isChecked());
        QCOMPARE(again.CategoryID(), 11450);
        QCOMPARE(Find<QLabel>(again, "lbSelectedCategory")->text(),
                 QStringLiteral("Clothing, Shoes & Accessories"));
        // Plain text format makes the '&' and any markup in a category name show as typed.
        QCOMPARE(Find<QLabel>(again, "lbSelectedCategory")->textFormat(), Qt::PlainText);
        QCOMPARE(Find<QLabel>(again, "lbTimeFilter")->text(), QStringLiteral("Started Within"));
        // Category search on Canada, which is not United States, shows the category warning.
        QVERIFY(!Find<QLabel>(again, "lbCategoryWarning")->isHidden());
        QVERIFY(!Find<QLabel>(again, "lbAudioSelector")->isHidden());
        // A loaded alert shows the delete button; a new one hides it.
        QVERIFY(!Find<QPushButton>(again, "btnDeleteAlert")->isHidden());
    }

    void ANewAlertIsStoredWithTheDefaults()
    {
        TdAlert dlg(*fConn, {});
        QVERIFY(Find<QPushButton>(dlg, "btnDeleteAlert")->isHidden());
        QCOMPARE(Find<QTabWidget>(dlg, "pcAlertOptions")->currentIndex(), 0);
        Find<QLineEdit>(dlg, "edName")->setText(QStringLiteral("Lamps"));
        Find<QLineEdit>(dlg, "edKeywords")->setText(QStringLiteral("tiffany lamp"));
        Find<QPushButton>(dlg, "btnSaveChanges")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The category column holds 0|"" (id 0 and an empty quoted name), which is why this row
        // has one more '|' than there are columns.
        QCOMPARE(Dump(), QStringLiteral("1|Lamps|tiffany lamp|0|0|0|\"\"|0|0|0|0|0|0|||"
                                        "United States|0"));
    }

    void FormRulesFollowTheChoices()
    {
        TdAlert dlg(*fConn, {});
        auto* timeLabel = Find<QLabel>(dlg, "lbTimeFilter");
        auto* warning = Find<QLabel>(dlg, "lbCategoryWarning");
        auto* select = Find<QLabel>(dlg, "lbInitCategorySelect");
        auto* selected = Find<QLabel>(dlg, "lbSelectedCategory");
        auto* config = Find<QLabel>(dlg, "lbAudioSelector");
        auto* country = Find<QComboBox>(dlg, "cbCountry");
        QCOMPARE(country->currentText(), QStringLiteral("United States"));
        QCOMPARE(timeLabel->text(), QStringLiteral("Ending Within:"));
        QVERIFY(warning->isHidden() && select->isHidden() && selected->isHidden() &&
                config->isHidden());
        QCOMPARE(selected->text(), QStringLiteral("None selected"));

        Find<QComboBox>(dlg, "cbSearchType")->setCurrentIndex(1);
        QCOMPARE(timeLabel->text(), QStringLiteral("Started Within"));
        Find<QComboBox>(dlg, "cbSearchType")->setCurrentIndex(0);
        QCOMPARE(timeLabel->text(), QStringLiteral("Ending Within"));

        // The warning shows only for category search on a site other than United States; the
        // category labels show exactly when searching by category.
        const struct
        {
            bool byCategory;
            const char* site;
            bool warned;
        } cases[] = {{true, "United Kingdom", true},
                     {true, "United States", false},
                     {false, "United Kingdom", false},
                     {true, "eBay Motors", true}};
        for (const auto& c : cases) {
            Find<QRadioButton>(dlg, c.byCategory ? "rbSearchCategory" : "rbDontSearchCategory")
                ->click();
            // findText picks the country by its text rather than by a fixed index.
            country->setCurrentIndex(country->findText(QString::fromLatin1(c.site)));
            QCOMPARE(warning->isHidden(), !c.warned);
            QCOMPARE(select->isHidden(), !c.byCategory);
            QCOMPARE(selected->isHidden(), !c.byCategory);
        }
        // The audio box shows the audio selector when checked and hides it again when cleared.
        Find<QCheckBox>(dlg, "cbAudio")->click();
        QVERIFY(!config->isHidden());
        Find<QCheckBox>(dlg, "cbAudio")->click();
        QVERIFY(config->isHidden());
    }

    // A stored site is matched to the list ignoring case; an unknown or empty site selects nothing
    // (index -1).
    void StoredSitesMatchTheListIgnoringCase()
    {
        const struct
        {
            const char* stored;
            int index;
        } cases[] = {{"united kingdom", 10}, {"EBAY MOTORS", 3}, {"Germany", -1}, {"", -1}};
        for (const auto& c : cases) {
            const int id =
                AddAlert(QString::fromLatin1(c.stored) + QStringLiteral(" alert"),
                         [&](TAlert& a) { a.SetCountry(QString::fromLatin1(c.stored)); });
            TdAlert dlg(*fConn, {});
            QVERIFY(dlg.LoadAlert(id));
            QCOMPARE(Find<QComboBox>(dlg, "cbCountry")->currentIndex(), c.index);
        }
    }

    void AnAlertThatIsGoneOpensAsANewOne()
    {
        TdAlert dlg(*fConn, {});
        // No alert 999 exists, so loading fails and the dialog stays a new alert; saving then
        // creates id 1.
        QVERIFY(!dlg.LoadAlert(999));
        QVERIFY(Find<QPushButton>(dlg, "btnDeleteAlert")->isHidden());
        Find<QLineEdit>(dlg, "edName")->setText(QStringLiteral("Fresh"));
        Find<QLineEdit>(dlg, "edKeywords")->setText(QStringLiteral("k"));
        Find<QPushButton>(dlg, "btnSaveChanges")->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(Dump().startsWith(QStringLiteral("1|Fresh|")));
    }

    void PriceFieldsTakeOnlyDigitsAndStopsFromTheKeyboard()
    {
        TdAlert dlg(*fConn, {});
        auto* price = Find<QLineEdit>(dlg, "edMinPrice");
        // Only digits and stops get through: "1a2.-5, x" leaves "12.5".
        QTest::keyClicks(price, QStringLiteral("1a2.-5, x"));
        QCOMPARE(price->text(), QStringLiteral("12.5"));
        QTest::keyClick(price, Qt::Key_Backspace);
        QCOMPARE(price->text(), QStringLiteral("12."));
        // Ctrl+A selects all, so the typed 7 replaces the whole text.
        QTest::keyClick(price, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(price, QStringLiteral("7"));
        QCOMPARE(price->text(), QStringLiteral("7"));
        // Digits of other scripts and fractions are no price digits.
        for (const QString& typed :
             {QStringLiteral("\u0661"), QStringLiteral("\u00bd"), QStringLiteral("9")}) {
            // A key event with Key_unknown and text delivers the character itself; the
            // Arabic-Indic digit and the one-half fraction are refused and only the ASCII 9 gets
            // through.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
            QApplication::sendEvent(Find<QLineEdit>(dlg, "edMaxPrice"), &key);
        }
        QCOMPARE(Find<QLineEdit>(dlg, "edMaxPrice")->text(), QStringLiteral("9"));
        // Pasted text is not filtered; saving checks it.
        QApplication::clipboard()->setText(QStringLiteral("1,5"));
        price->selectAll();
        price->paste();
        QCOMPARE(price->text(), QStringLiteral("1,5"));
        // The other edits take anything.
        QTest::keyClicks(Find<QLineEdit>(dlg, "edName"), QStringLiteral("a-1"));
        QCOMPARE(Find<QLineEdit>(dlg, "edName")->text(), QStringLiteral("a-1"));
    }

    void MisspellingsWarnAboutMoreThanOneKeyword()
    {
        const QString warning =
            QStringLiteral("You can only have one keyword using using mispelling option");
        const struct
        {
            const char* keywords;
            bool warned;
        } cases[] = {{"ipod nano", true}, {"ipod", false}, {"\"ipod nano\"", false}, {"", false}};
        for (const auto& c : cases) {
            TMessageBox::ClearShown();
            TdAlert dlg(*fConn, {});
            Find<QLineEdit>(dlg, "edKeywords")->setText(QString::fromLatin1(c.keywords));
            auto* box = Find<QCheckBox>(dlg, "cbMisspellings");
            box->click();
            // The box stays checked even after the warning.
            QVERIFY(box->isChecked());
            QCOMPARE(LastShown(), c.warned ? warning : QString());
            box->click(); // clearing never warns
            // Clearing the box adds no box, so the count is still the one from checking.
            QCOMPARE(TMessageBox::Shown().size(), size_t(c.warned ? 1 : 0));
        }
    }

    void DeleteGoesThroughTheWindowAndCloses()
    {
        const int id = AddAlert(QStringLiteral("Doomed"));
        QList<int> deleted;
        // The callback records each id the dialog deletes.
        TdAlert dlg(*fConn, [&](int gone) { deleted << gone; });
        QVERIFY(dlg.LoadAlert(id));
        auto* button = Find<QPushButton>(dlg, "btnDeleteAlert");
        QVERIFY(!button->isHidden());
        QCOMPARE(button->text(), QStringLiteral("Delete Alert"));
        button->click();
        // The dialog passes the loaded alert's id to the callback once and is then accepted.
        QCOMPARE(deleted, QList<int>{id});
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    void EveryControlHasAnAccessibleName()
    {
        TdAlert editor(*fConn, {});
        TdSearchHelp help;
        TdCategorySuggest suggest;
        TdAudioTrack sound;
        // Each of the four windows is checked on its own; on failure the message lists the unnamed
        // controls as "window.control".
        for (QWidget* window : std::initializer_list<QWidget*>{&editor, &help, &suggest, &sound}) {
            const QStringList unnamed = UnnamedControls(window);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        }
    }
};

// QTEST_MAIN makes main() for this class, and the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(TestAlertEditor)
#include "test_alert_editor.moc"
