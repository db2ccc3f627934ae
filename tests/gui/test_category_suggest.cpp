// The category suggestion dialog, and the whole flow from the editor against the demo service:
// find, pick, save, and the next run sends the category (United States only).
#include "CannedServer.h"
#include "FetchRecorder.h"
#include "ServiceProcess.h"
#include "TestEnv.h"
#include "cls.ebayAuctionsFetch.h"
#include "dlgAlert.h"
#include "dlgCategorySuggest.h"
#include "untGrid.h"
#include "untMessageBox.h"
#include "untSettings.h"
#include "untStore.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {
// Stops the whole run with qFatal when the named child is missing, so a renamed control fails with
// its name rather than a null dereference.
template <class T> T* Find(QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// Writes the base URL as servicehost under the settings key, creating the key if needed, so the
// code under test talks to the given server.
void UseService(const QString& baseUrl)
{
    TRegistry reg;
    reg.OpenKey(Settings::kSettingsKey, true);
    reg.WriteString(QStringLiteral("servicehost"), baseUrl);
}

// A successful answer with two suggestions; the grid lists them in this order with their percent
// and a hidden id column.
const QByteArray kTwo = R"(<?xml version="1.0" encoding="UTF-8"?>
<GetSuggestedCategoriesResponse><Timestamp>2009-06-20T12:00:00.000Z</Timestamp><Ack>Success</Ack>
<SuggestedCategoryArray>
<SuggestedCategory><Category><CategoryID>9355</CategoryID><CategoryName>Cell Phones &amp; Smartphones</CategoryName></Category><PercentItemFound>87</PercentItemFound></SuggestedCategory>
<SuggestedCategory><Category><CategoryID>15032</CategoryID><CategoryName>Cell Phones &amp; Accessories</CategoryName></Category><PercentItemFound>13</PercentItemFound></SuggestedCategory>
</SuggestedCategoryArray><CategoryCount>2</CategoryCount></GetSuggestedCategoriesResponse>)";

// A failure answer with an error entry and no suggestions.
const QByteArray kErrors = "<R><Ack>Failure</Ack><Errors><ShortMessage>x</ShortMessage>"
                           "<ErrorCode>1</ErrorCode></Errors></R>";

// Returns a row's first three cells: name, percent text and id.
QStringList Row(TStringGrid* grid, int row)
{
    return {grid->Cell(row, 0), grid->Cell(row, 1), grid->Cell(row, 2)};
}

// Clicks the centre of the row's first cell in the viewport, so selection runs as it does under
// the mouse.
void ClickRow(TStringGrid* grid, int row)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

// Runs `drive` on the modal window that the next call opens.
void WhenModal(const std::function<void(QWidget*)>& drive)
{
    // The call that opens the modal window blocks until it closes, so the single-shot fires inside
    // the modal's own event loop; qWaitFor polls until a modal widget exists, then the closure
    // drives it.
    QTimer::singleShot(0, [drive] {
        QWidget* modal = nullptr;
        if (!QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()); }))
            qFatal("no modal window opened");
        drive(modal);
        if (modal->isVisible()) // a failed step must not leave the test waiting
            modal->close();
    });
}
} // namespace

class TestCategorySuggest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TTestEnv> fEnv;

    // Types the keyword, clicks Find, checks that a search has begun and waits up to 30 seconds
    // for it to end.
    static void Find(TdCategorySuggest& dlg, const QString& keyword)
    {
        ::Find<QLineEdit>(dlg, "edKeyword")->setText(keyword);
        ::Find<QPushButton>(dlg, "btnFindSuggestions")->click();
        QVERIFY(dlg.Searching());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.Searching(), 30000);
    }

private slots:
    void initTestCase() { TMessageBox::SetAnswering(true); }
    void init() { fEnv = std::make_unique<TTestEnv>(); }
    void cleanup() { fEnv.reset(); }

    void SuggestionsAreListedAndOneIsChosenByAClick()
    {
        TCannedServer server({TCannedServer::Body(kTwo)});
        UseService(server.BaseUrl());
        TdCategorySuggest dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* grid = ::Find<TStringGrid>(dlg, "sgSuggestions");
        auto* use = ::Find<QPushButton>(dlg, "btnUseSelected");
        // Before any search the grid has one empty row and the use button stays hidden.
        QCOMPARE(grid->rowCount(), 1);
        QVERIFY(!use->isVisible());
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral(" Category Name"));
        QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral(" % Relevant"));

        Find(dlg, QStringLiteral(" phone "));
        // Exactly one request goes out per search, carrying the keyword with its spaces kept.
        QCOMPARE(server.Targets().size(), 1);
        QVERIFY(server.Targets()[0].contains(QStringLiteral("query=IHBob25lIA==&"))); // as typed
        QCOMPARE(grid->rowCount(), 2);
        // The percent gets a " %" suffix and the id sits in the third column, which is hidden.
        QCOMPARE(Row(grid, 0), QStringList({"Cell Phones & Smartphones", "87 %", "9355"}));
        QCOMPARE(Row(grid, 1), QStringList({"Cell Phones & Accessories", "13 %", "15032"}));
        QVERIFY(grid->isColumnHidden(2));
        QVERIFY(!use->isVisible());

        const QHeaderView* header = grid->horizontalHeader();
        // Clicks the percent column's header five pixels in; the order stays and no row becomes
        // chosen, so a header click never counts as picking.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
        QCOMPARE(Row(grid, 0), QStringList({"Cell Phones & Smartphones", "87 %", "9355"}));
        QVERIFY(!use->isVisible());

        // Picking the second row shows the use button and exposes its id and name, and the button
        // accepts the dialog.
        ClickRow(grid, 1);
        QVERIFY(use->isVisible());
        QCOMPARE(dlg.SelectedID(), 15032);
        QCOMPARE(dlg.SelectedName(), QStringLiteral("Cell Phones & Accessories"));
        use->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    void RowsThatCannotBeChosenAndFailuresShowNoButton()
    {
        // Four answers served in turn: two suggestions, an error answer, XML that is not
        // well-formed, and a plain-text refusal.
        TCannedServer server({TCannedServer::Body(kTwo), TCannedServer::Body(kErrors),
                              TCannedServer::Body(QByteArray("<R><L><S>broken</L></R>........")),
                              TCannedServer::Body(QByteArray("Error: #2 bad signature"))});
        UseService(server.BaseUrl());
        TdCategorySuggest dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* grid = ::Find<TStringGrid>(dlg, "sgSuggestions");
        auto* use = ::Find<QPushButton>(dlg, "btnUseSelected");
        Find(dlg, QStringLiteral("phone"));
        ClickRow(grid, 0);
        QCOMPARE(dlg.SelectedID(), 9355);

        // A new search clears the choice; an error answer gives rows that cannot be chosen.
        Find(dlg, QStringLiteral("phone"));
        QCOMPARE(dlg.SelectedID(), 0);
        QCOMPARE(grid->rowCount(), 2);
        // Rows from the error answer have empty names and a zero id, so clicking them chooses
        // nothing.
        QCOMPARE(Row(grid, 0), QStringList({"", "0 %", "0"}));
        ClickRow(grid, 1);
        QCOMPARE(dlg.SelectedID(), 0);
        QVERIFY(!use->isVisible());

        // Each of the last two answers leaves one empty row, no button and no message box.
        for (int i = 0; i < 2; ++i) { // not well-formed, then refused
            Find(dlg, QStringLiteral("phone"));
            QCOMPARE(grid->rowCount(), 1);
            QCOMPARE(Row(grid, 0), QStringList({"", "", ""}));
            QVERIFY(!use->isVisible());
        }
        QVERIFY(TMessageBox::Shown().empty());
    }

    void ClosingTheWindowWhileItAsksLeavesNoTrouble()
    {
        // Both answers hang, so the request is still open when the dialog is destroyed.
        TCannedServer server({TCannedServer::Hang(), TCannedServer::Hang()});
        UseService(server.BaseUrl());
        {
            TdCategorySuggest dlg;
            ::Find<QLineEdit>(dlg, "edKeyword")->setText(QStringLiteral("phone"));
            ::Find<QPushButton>(dlg, "btnFindSuggestions")->click();
            // While a search runs the Find button is disabled, so a second search cannot start.
            QVERIFY(dlg.Searching());
            QVERIFY(!::Find<QPushButton>(dlg, "btnFindSuggestions")->isEnabled());
            // Waits until the server holds the request before the block ends and the dialog is
            // destroyed.
            QTRY_COMPARE(server.RequestCount(), 1);
        }
        // The fetch stops soon after its window is gone.
        QTest::qWait(300);
    }

    void EditorTakesTheChosenCategoryAndTheNextRunSendsIt()
    {
        // A local service process answers both the dialog's search and the later fetch runs.
        TServiceProcess service;
        UseService(service.BaseUrl());
        const QString file = fEnv->Root() + QStringLiteral("/DB.mdb");
        CreateSchema(file);
        TConnection conn;
        conn.Open(file);
        int id = 0;
        QString chosen;
        int chosenId = 0;
        {
            TdAlert editor(conn, {});
            ::Find<QLineEdit>(editor, "edName")->setText(QStringLiteral("Phones"));
            ::Find<QLineEdit>(editor, "edKeywords")->setText(QStringLiteral("smartphone"));
            ::Find<QRadioButton>(editor, "rbSearchCategory")->click();

            // Cancelled: the choice stays as it was.
            WhenModal([](QWidget* modal) { modal->close(); });
            // Opens the suggestion dialog modally and returns only after WhenModal's closure has
            // closed it; closing without using a row leaves the category at 0.
            editor.lbInitCategorySelectClick();
            QCOMPARE(editor.CategoryID(), 0);

            WhenModal([&](QWidget* modal) {
                auto* dlg = qobject_cast<TdCategorySuggest*>(modal);
                QVERIFY(dlg);
                Find(*dlg, QStringLiteral("smartphone"));
                auto* grid = ::Find<TStringGrid>(*dlg, "sgSuggestions");
                QVERIFY(!grid->Cell(0, 0).isEmpty());
                // Moving the current cell, as the keyboard does, must choose the row without any
                // mouse click.
                grid->setCurrentCell(0, 0); // chosen from the keyboard
                chosen = dlg->SelectedName();
                chosenId = dlg->SelectedID();
                ::Find<QPushButton>(*dlg, "btnUseSelected")->click();
            });
            editor.lbInitCategorySelectClick();
            QVERIFY(chosenId > 0);
            QCOMPARE(editor.CategoryID(), chosenId);
            QCOMPARE(::Find<QLabel>(editor, "lbSelectedCategory")->text(), chosen);
            ::Find<QPushButton>(editor, "btnSaveChanges")->click();
            QCOMPARE(editor.result(), int(QDialog::Accepted));
        }
        TQuery q(conn);
        // Reads the saved alert back; the category field holds id, a bar and the quoted name, e.g.
        // 9355|"Cell Phones & Smartphones".
        OpenQuery(&q, Sql::kAlertsByName, 0, {});
        id = static_cast<int>(q.FieldAsInteger(QStringLiteral("id")));
        QCOMPARE(q.FieldAsString(QStringLiteral("category")),
                 QString::number(chosenId) + QStringLiteral("|\"") + chosen + QLatin1Char('"'));
        QCOMPARE(q.FieldAsInteger(QStringLiteral("usecategory")), 1);
        q.Close();

        // Returns the last search request line in the service log, or an empty string when there
        // is none.
        const auto lastSearch = [&] {
            QFile log(service.DataDir() + QStringLiteral("/service.log"));
            log.open(QIODevice::ReadOnly);
            QString last;
            for (const QByteArray& line : log.readAll().split('\n')) {
                if (line.contains("/ebayAPI/bidlark/bidlark.php?"))
                    last = QString::fromUtf8(line);
            }
            return last;
        };
        TFetchRecord record;
        TFetchRecorder reports(&record);
        // Starts one fetch for the saved alert, with the recorder taking both kinds of report, and
        // waits until every run has ended.
        const auto run = [&] {
            TebayAuctionsFetch::Create(id, conn, &reports, &reports, service.BaseUrl());
            QVERIFY(WaitForAllRuns());
        };
        run();
        QVERIFY2(lastSearch().contains(QStringLiteral("&categoryID=") + QString::number(chosenId)),
                 qPrintable(lastSearch()));

        {
            TdAlert editor(conn, {});
            QVERIFY(editor.LoadAlert(id));
            auto* country = ::Find<QComboBox>(editor, "cbCountry");
            // Choosing United Kingdom must show the category warning before the save.
            country->setCurrentIndex(country->findText(QStringLiteral("United Kingdom")));
            QVERIFY(!::Find<QLabel>(editor, "lbCategoryWarning")->isHidden());
            ::Find<QPushButton>(editor, "btnSaveChanges")->click();
        }
        run();
        // After that save the search goes out with siteID=3 and no category id at all.
        QVERIFY(lastSearch().contains(QStringLiteral("&siteID=3&")));
        QVERIFY2(!lastSearch().contains(QStringLiteral("categoryID")), qPrintable(lastSearch()));
        // Begins the shutdown, waits up to 10 seconds for running fetches, then ends it, before
        // the service and database are torn down.
        TebayAuctionsFetch::BeginShutdown();
        QVERIFY(TebayAuctionsFetch::WaitForRunning(10000));
        TebayAuctionsFetch::EndShutdown();
    }
};

QTEST_MAIN(TestCategorySuggest)
#include "test_category_suggest.moc"
