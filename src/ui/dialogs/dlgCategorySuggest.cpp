/*
 * Lets the user type a keyword, fetches category suggestions on a thread of their own and lists
 * them with their relevance. The row the user picks is returned through SelectedID and
 * SelectedName after accept(). A search clears the grid and the choice, raises fSearching and
 * starts a QThread. That thread's finished signal hands the result to ShowSuggestions on the
 * window's thread. fFilling is raised around each change the code itself makes to the grid, so
 * that the currentCellChanged handler ignores it. alCategorySuggestUpdate recomputes which buttons
 * show after every change.
 */
#include "dlgCategorySuggest.h"

#include "frmSoftwareColors.h"
#include "ui_dlgCategorySuggest.h"
#include "untGrid.h"

#include <QHeaderView>
#include <QPointer>
#include <QThread>

namespace {
// Grid columns; the ID column holds the category id as text, which sgSuggestionsClickCell reads
// back.
constexpr int kNameColumn = 0;
constexpr int kPercentColumn = 1;
constexpr int kIdColumn = 2;
} // namespace

TdCategorySuggest::TdCategorySuggest(QWidget* parent)
    : QDialog(parent), ui(new Ui::TdCategorySuggest)
{
    ui->setupUi(this);
    TStringGrid* grid = ui->sgSuggestions;
    // Widths 299 and 121 go to the visible columns; the ID column gets width 0, so only the name
    // and percentage are seen.
    grid->SetColumns(
        {QStringLiteral(" Category Name"), QStringLiteral(" % Relevant"), QStringLiteral("ID")},
        {299, 121, 0}, {kIdColumn});
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    // Rows keep the order of the reply; a click on the header changes nothing.
    grid->onCanSort = [](int) { return false; };
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setAccessibleName(QStringLiteral("Suggested categories"));
    ui->btnUseSelected->setAccessibleName(ui->btnUseSelected->text());
    // The button comes and goes; the window keeps its size.
    QSizePolicy keep = ui->btnUseSelected->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    ui->btnUseSelected->setSizePolicy(keep);
    FormCreate();

    connect(ui->aFindSuggestions, &QAction::triggered, this,
            &TdCategorySuggest::aFindSuggestionsExecute);
    connect(ui->aUseSelected, &QAction::triggered, this, &TdCategorySuggest::aUseSelectedExecute);
    connect(ui->btnFindSuggestions, &QPushButton::clicked, ui->aFindSuggestions, &QAction::trigger);
    connect(ui->btnUseSelected, &QPushButton::clicked, ui->aUseSelected, &QAction::trigger);
    connect(grid, &QTableWidget::cellClicked, this, &TdCategorySuggest::sgSuggestionsClickCell);
    // Moving through the rows with the keyboard chooses as a click does.
    connect(grid, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        // fFilling is true while ClearGrid and ShowSuggestions move the current cell, so those
        // moves choose nothing.
        if (!fFilling)
            sgSuggestionsClickCell(row, column);
    });
    connect(grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        sgSuggestionsClickCell(row, column);
        // The double-click accepts only when the chosen row made the button visible: it held a
        // positive id and no search is running.
        if (ui->btnUseSelected->isVisible())
            aUseSelectedExecute();
    });
    alCategorySuggestUpdate();
}

// Tells a fetch that may still run to stop; the shared flag outlives the window, and the finished
// connection, tied to this, goes with it.
TdCategorySuggest::~TdCategorySuggest()
{
    *fAbort = true;
}

void TdCategorySuggest::FormCreate()
{
    fFilling = true;
    ClearGrid(ui->sgSuggestions);
    fFilling = false;
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnFindSuggestions, bsNormal);
    ApplyButtonStyle(ui->btnUseSelected, bsSave);
    fSelectedID = 0;
}

void TdCategorySuggest::aFindSuggestionsExecute()
{
    // A second request is ignored while one is under way.
    if (fSearching)
        return;
    // The old choice goes with the old list, so the Use button stays hidden until a row of the new
    // list is chosen.
    fSelectedID = 0;
    fSelectedName.clear();
    fFilling = true;
    ClearGrid(ui->sgSuggestions);
    fFilling = false;
    fSearching = true;
    setCursor(Qt::BusyCursor);
    alCategorySuggestUpdate();

    // The fetch may take many seconds: it runs on a thread of its own, and a window closed
    // meanwhile only stops it.
    auto result = std::make_shared<TCategorySuggestions>();
    const QString keyword = ui->edKeyword->text();
    const int site = fSiteID;
    // The thread captures copies only (result, keyword, site and the abort flag), never this, so
    // it may finish after the window is gone.
    std::shared_ptr<std::atomic<bool>> abort = fAbort;
    QThread* thread = QThread::create([result, keyword, site, abort] {
        TeBayCategorySuggest client;
        client.SetAbortFlag(abort.get());
        client.RequestSuggestions(keyword, site);
        *result = client.Suggestions();
    });
    // finished arrives on the window's thread, where the grid may be filled, and the result has
    // been written by then.
    connect(thread, &QThread::finished, this, [this, result] { ShowSuggestions(*result); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void TdCategorySuggest::ShowSuggestions(const TCategorySuggestions& suggestions)
{
    fSearching = false;
    unsetCursor();
    TStringGrid* grid = ui->sgSuggestions;
    fFilling = true;
    // An empty reply leaves the cleared grid as it is, and the Use button stays hidden.
    if (!suggestions.empty()) {
        grid->setRowCount(static_cast<int>(suggestions.size()));
        for (size_t k = 0; k < suggestions.size(); ++k) {
            const TCategorySuggestion& s = suggestions[k];
            const int row = static_cast<int>(k);
            grid->SetCell(row, kNameColumn, s.categoryName);
            grid->SetCell(row, kPercentColumn, QString::number(s.percent) + QStringLiteral(" %"));
            grid->SetCell(row, kIdColumn, QString::number(s.categoryId));
        }
        // No row starts chosen; with fFilling raised, this move selects nothing.
        grid->setCurrentCell(-1, -1);
    }
    fFilling = false;
    alCategorySuggestUpdate();
}

void TdCategorySuggest::sgSuggestionsClickCell(int row, int column)
{
    Q_UNUSED(column);
    if (row < 0 || row >= ui->sgSuggestions->rowCount())
        return;
    bool ok = false;
    const int id = ui->sgSuggestions->Cell(row, kIdColumn).toInt(&ok);
    // A row without a positive numeric id keeps the previous choice: an ID cell of '0' or ''
    // changes nothing.
    if (ok && id > 0) {
        fSelectedID = id;
        fSelectedName = ui->sgSuggestions->Cell(row, kNameColumn);
    }
    alCategorySuggestUpdate();
}

void TdCategorySuggest::alCategorySuggestUpdate()
{
    // An empty first name cell counts as no results; all three conditions must hold for the Use
    // button to show.
    const bool usable =
        !ui->sgSuggestions->Cell(0, kNameColumn).isEmpty() && fSelectedID > 0 && !fSearching;
    ui->aUseSelected->setVisible(usable);
    ui->btnUseSelected->setVisible(usable);
    ui->aFindSuggestions->setEnabled(!fSearching);
    ui->btnFindSuggestions->setEnabled(!fSearching);
}

void TdCategorySuggest::aUseSelectedExecute()
{
    // SelectedID and SelectedName were already set by the click that made this button visible.
    accept();
}
