/*
 * Runs the main window. A grid of alerts mirrors fScheduler, and a timer sweeps the scheduler and
 * starts a search for each alert that comes due. A results area shows one alert's stored items as
 * a sortable table and as an HTML page made from a template. Searches report back through
 * UpdateStatus, ShowPopup, PlayAlertSound and FinishRun, which repaint the row and refresh the
 * shown results. Construction opens the data folder and the database and may throw, and
 * ShowAtStart follows it. ShutDownSearches runs once, from closing or destruction, and fShutDown
 * then blocks every restart.
 */
#include "frmMain.h"

#include "ui_frmMain.h"

#include "dlgAlert.h"
#include "dlgAudioTrack.h"
#include "dlgCheckUpdates.h"
#include "dlgProxy.h"
#include "dlgRecommendedLinks.h"
#include "frmAbout.h"
#include "frmSoftwareColors.h"
#include "untAlertList.h"
#include "untAutostart.h"
#include "untClock.h"
#include "untCrashReport.h"
#include "untDateFunctions.h"
#include "untEndpoints.h"
#include "untGlobals.h"
#include "untLog.h"
#include "untMessageBox.h"
#include "untResultsBrowser.h"
#include "untResultsPage.h"
#include "untShell_gui.h"
#include "untStartup.h"
#include "untTrayAlert.h"
#include "untTrayIcon.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStringDecoder>
#include <QTimer>

#include <stdexcept>

// Cleared by the destructor only while it still points at this window.
TfMain* fMain = nullptr;

namespace {

// Columns of sgAlerts; 4 to 6 are the row's hidden values.
enum
{
    acName,
    acKeywords,
    acStatus,
    acOptions,
    // acId to acInterval hold numbers as text; row k of the grid and row k of fScheduler are the
    // same alert, which AlertsSorted restores after a sort.
    acId,
    acCountdownStart,
    acInterval
};

// Columns of sgResultGrid; 6 is the hidden age in seconds.
enum
{
    rcItemId,
    rcTitle,
    rcBids,
    rcPrice,
    rcBuyNow,
    rcTime,
    // Age in seconds as text; a click on Started sorts by it, and ShowResults sorts on it
    // ascending so the youngest items come first.
    rcSeconds
};

// The anchor names edit, run and delete are what sgAlertsAnchorClick compares against; any other
// anchor edits.
const QString kAlertLinks = QStringLiteral(
    "  <a href=\"edit\">Edit</a> | <a href=\"run\">Run</a> | <a href=\"delete\">Delete</a>");

const QColor kNewItemColor(255, 209, 187);
const QColor kResultsBackground(247, 247, 247);
// The first sweep runs 800 ms after the alerts load; tmLoopItemTimeTimer then sets 5000 ms for
// every later one.
constexpr int kFirstSweepMs = 800;
constexpr int kSweepMs = 5000;
// The longest wait at shutdown for running searches before closing goes on.
constexpr int kQuitWaitMs = 3000;

QString NoResultsCount()
{
    return QStringLiteral("   0");
}

// The template as text: UTF-8 or UTF-16 by its byte-order mark, UTF-8 without one.
QString ReadTemplate(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty template; ShowResults has already checked that the file
    // exists.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decode(encoding.value_or(QStringConverter::Utf8));
    return decode(bytes);
}

// The page as text with CR LF line ends, the last line ended too. A page is made again by every
// load, so it is written straight, without the flush to disk that a kept file would want.
bool WritePage(const QString& path, const QString& text)
{
    QString body = text;
    // Line ends become LF first and CR LF last, so existing CR LF pairs are not doubled:
    // 'a\r\nb\rc' becomes 'a\nb\nc' and then 'a\r\nb\r\nc'.
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
        .replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    if (!body.endsWith(QLatin1String("\r\n")))
        body += QLatin1String("\r\n");
    QFile file(path);
    const QByteArray bytes = body.toUtf8();
    // Only a complete write counts: a failed open, a short write or a failed flush returns false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

TfMain::TfMain(const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfMain>())
{
    ui->setupUi(this);
    // 799 x 643 is the client area, below the menu bar.
    resize(799, 643 + ui->advMainMenu->sizeHint().height());
    setWindowIcon(ProgramIcon());
    // The results get the larger share of the height.
    ui->layMain->setStretch(1, 2);
    ui->layMain->setStretch(2, 3);
    // Set on the window, the font and the white background reach every child that does not set its
    // own.
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    QPalette results = ui->pMainBackground->palette();
    results.setColor(QPalette::Window, kResultsBackground);
    ui->pMainBackground->setPalette(results);

    QFont heading = ui->lbResultHeading->font();
    heading.setBold(true);
    heading.setItalic(true);
    ui->lbResultHeading->setFont(heading);
    ui->lbNumberResultsHeading->setFont(heading);
    ui->iBidlarkHeader->setText(
        QStringLiteral("<span style=\"font-family:'DejaVu Serif',serif; font-size:30px; "
                       "font-weight:bold;\"><i>Bid</i><span style=\"color:#DA1316;\">lark</span>"
                       "</span><br><span style=\"color:#5A5B5C;\">eBay alerts on your desktop"
                       "</span>"));
    ui->iBidlarkHeader->setContentsMargins(16, 0, 0, 0);
    ui->iBidlarkHeader->setStyleSheet(QStringLiteral(
        "QLabel#iBidlarkHeader { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
        "stop:0 #FFFFFF, stop:1 #E8E8E8); border-bottom: 2px solid #DA1316; }"));

    // The page view is made in code and put into pTextImageView's layout; links in it open in the
    // desktop's browser, not in the view.
    wbResults = new TResultsBrowser(ui->pTextImageView);
    wbResults->setObjectName(QStringLiteral("wbResults"));
    wbResults->setAccessibleName(QStringLiteral("Results page"));
    ui->pTextImageView->layout()->addWidget(wbResults);
    connect(wbResults, &TResultsBrowser::NavigationRequested, this,
            [](const QUrl& url) { ShellOpen(url); });

    // The pop-up for new items; its links carry an alert id back to awTrayAlertAnchorClick.
    awTrayAlert = new TTrayAlertWindow(this);
    awTrayAlert->setObjectName(QStringLiteral("awTrayAlert"));
    connect(awTrayAlert, &TTrayAlertWindow::AnchorClicked, this, &TfMain::awTrayAlertAnchorClick);

    // Not started here: LoadAlerts starts it once the grid holds the alerts.
    fLoopTimer = new QTimer(this);
    fLoopTimer->setObjectName(QStringLiteral("tmLoopItemTime"));
    fLoopTimer->setInterval(kFirstSweepMs);
    connect(fLoopTimer, &QTimer::timeout, this, &TfMain::tmLoopItemTimeTimer);

    // The tray menu shares aShowBidlark with the main menu; a left press restores the window and
    // its quit ends through Quit.
    fTray = new TTrayIcon(windowIcon(), ui->aShowBidlark, this);
    connect(fTray, &TTrayIcon::LeftPressed, this, &TfMain::RestoreFromTray);
    connect(fTray, &TTrayIcon::QuitChosen, this, &TfMain::Quit);

    // Columns and actions must exist before FormCreate, which fills sgAlerts through LoadAlerts.
    SetUpAlertsGrid();
    SetUpResultsGrid();
    ConnectActions();
    ApplyButtonStyle(ui->btnAddNewAlert, bsAdd);
    ApplyButtonStyle(ui->btnTableView, bsNormal);
    ApplyButtonStyle(ui->btnTextImageView, bsNormal);
    ApplyButtonStyle(ui->btnDeleteAlert, bsNormal);

    // Throws std::runtime_error when the data folder or the database cannot be used, so
    // construction fails and the caller gets the message.
    FormCreate(arguments);
}

TfMain::~TfMain()
{
    // Does nothing when closeEvent has already shut the searches down.
    ShutDownSearches();
    fTray->RemoveTrayIcon();
    siMain.LogMessage("FORM 1 DESTROY");
    if (fMain == this)
        fMain = nullptr;
}

void TfMain::SetUpAlertsGrid()
{
    TStringGrid* grid = ui->sgAlerts;
    // Widths are given for the four visible columns; id, countdown start and interval are the
    // hidden ones.
    grid->SetColumns({QStringLiteral(" Name"), QStringLiteral(" Keyword(s)"),
                      QStringLiteral(" Alert Status"), QStringLiteral(" Options"),
                      QStringLiteral("id"), QStringLiteral("countdown start"),
                      QStringLiteral("interval")},
                     {140, 245, 234, 133}, {acId, acCountdownStart, acInterval});
    // The Options cell is HTML, so its Edit, Run and Delete links can be clicked.
    grid->SetColumnHtml(acOptions, true);
    grid->horizontalHeader()->setSectionResizeMode(acKeywords, QHeaderView::Stretch);
    // The column of the clicked link is not needed: each row has one set of links.
    connect(grid, &TStringGrid::AnchorClicked, this,
            [this](int row, int, const QString& anchor) { sgAlertsAnchorClick(row, anchor); });
    connect(grid, &QTableWidget::cellClicked, this, &TfMain::sgAlertsClickCell);
    // A header click sorts the rows; the scheduler follows the new order.
    connect(grid->model(), &QAbstractItemModel::layoutChanged, this, &TfMain::AlertsSorted);
}

void TfMain::SetUpResultsGrid()
{
    TStringGrid* grid = ui->sgResultGrid;
    grid->SetColumns({QStringLiteral(" Item ID"), QStringLiteral(" Auction Title"),
                      QStringLiteral(" Bid Count"), QStringLiteral(" Current Price"),
                      QStringLiteral(" Buy Now"), QStringLiteral(" Started"),
                      QStringLiteral("seconds")},
                     {100, 276, 85, 103, 82, 101}, {rcSeconds});
    grid->SetColumnHtml(rcTitle, true);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setSectionResizeMode(rcTitle, QHeaderView::Stretch);
    // The grid asks these hooks how to compare a column's values and whether to sort it itself.
    grid->onGetFormat = [this](int column) { return sgResultGridGetFormat(column); };
    grid->onCanSort = [this](int column) { return sgResultGridCanSort(column); };
    connect(grid, &TStringGrid::AnchorClicked, this,
            [this](int row, int, const QString& anchor) { sgResultGridAnchorClick(row, anchor); });
}

void TfMain::ConnectActions()
{
    // Each button triggers its action and the action runs the handler. The button's enabled state
    // follows the action's from now on, starting with its present state.
    const auto bind = [this](QPushButton* button, QAction* action, void (TfMain::*handler)()) {
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::triggered, this, handler);
        connect(action, &QAction::changed, button,
                [button, action] { button->setEnabled(action->isEnabled()); });
        button->setEnabled(action->isEnabled());
    };
    bind(ui->btnAddNewAlert, ui->aAddNewAlert, &TfMain::aAddNewAlertExecute);
    bind(ui->btnDeleteAlert, ui->aDeleteAlert, &TfMain::aDeleteAlertExecute);
    bind(ui->btnTableView, ui->aTableView, &TfMain::aTableViewExecute);
    bind(ui->btnTextImageView, ui->aTextImageView, &TfMain::aTextImageViewExecute);

    connect(ui->aShowBidlark, &QAction::triggered, this, &TfMain::RestoreFromTray);
    connect(ui->Quit1, &QAction::triggered, this, &TfMain::Quit);
    connect(ui->StartwithWindows1, &QAction::triggered, this, &TfMain::StartwithWindows1Click);
    connect(ui->VideoTutorial1, &QAction::triggered, this, &TfMain::VideoTutorial1Click);
    connect(ui->ShareBidlark1, &QAction::triggered, this, &TfMain::ShareBidlark1Click);
    connect(ui->Donate1, &QAction::triggered, this, &TfMain::Donate1Click);
    connect(ui->ConfigureProxy, &QAction::triggered, this, &TfMain::ConfigureProxyClick);
    connect(ui->CheckforUpdates1, &QAction::triggered, this, &TfMain::CheckforUpdates1Click);
    connect(ui->AboutBidlark1, &QAction::triggered, this, &TfMain::AboutBidlark1Click);
    connect(ui->RecommendedLinks1, &QAction::triggered, this, &TfMain::RecommendedLinks1Click);
}

void TfMain::FormCreate(const QStringList& arguments)
{
    // File names are appended to this folder below with no separator added, so the path it returns
    // must end in one.
    gbSavePath = GetDataFolder();
    // Crash reports go to the data folder from now on.
    InstallCrashHandler(gbSavePath);
    const QFileInfo folder(gbSavePath);
    // Checked before the log or the database use the folder, so the user gets one message naming
    // it.
    if (!folder.isDir() || !folder.isWritable())
        throw std::runtime_error(
            QString(QStringLiteral("The data folder ") + QDir::toNativeSeparators(gbSavePath) +
                    QStringLiteral(" cannot be created or written. Check its permissions and the "
                                   "free space of its disk."))
                .toStdString());
    SetGlobalTexts();
    SetLogDestination(arguments);
    siMain.EnterMethod(this, "Main Form Create");
    // Only recorded here; ShowAtStart acts on it.
    fStartMinimized = StartsMinimized(arguments);
    setWindowTitle(gbAppTitle + QStringLiteral(" v") + QLatin1String(kBidlarkVersion));
    // Runs before the database is opened.
    PrepareDatabase(gbSavePath);
    const QString database = gbSavePath + QStringLiteral("DB.mdb");
    // A database error becomes a runtime_error that names the file, like the folder check above.
    try {
        adoDBConn.Open(database);
    } catch (const EDatabaseError& e) {
        throw std::runtime_error(
            QString(QStringLiteral("The database ") + QDir::toNativeSeparators(database) +
                    QStringLiteral(" cannot be opened: ") + QString::fromUtf8(e.what()))
                .toStdString());
    }
    // Gets the data folder and the first argument, or an empty string when the program got none.
    HandleUpdateMarkerOrReset(gbSavePath, arguments.value(0));
    // Also starts the sweep timer.
    LoadAlerts();
    siMain.LogMessage("Check is starting with windows");
    // The check mark follows the autostart entry as it is now, not a stored setting.
    ui->StartwithWindows1->setChecked(TAutostart::Current().Exists(gbAppName));
    siMain.LogBool("StartwithWindows1", ui->StartwithWindows1->isChecked());
    // The tray icon's text is the full title, version included.
    fTray->AddTrayIcon(windowTitle());
    siMain.LeaveMethod(this, "Main Form Create");

    // Centred on the screen it opens on.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfMain::ShowAtStart()
{
    // Called once, after construction; a window started minimised goes to the tray or, without
    // one, to the taskbar.
    if (fStartMinimized)
        HideToTray();
    else
        show();
    // Once the window is up, so that the box has something to stand in front of.
    const QString setAside = DatabaseSetAside();
    // DatabaseSetAside gives the path of a file set aside at start-up, or an empty string when
    // there is none.
    if (!setAside.isEmpty())
        QTimer::singleShot(0, this, [this, setAside] { TellDatabaseSetAside(setAside); });
}

void TfMain::TellDatabaseSetAside(const QString& file)
{
    TMessageBox::Show(
        this, QMessageBox::Warning,
        QStringLiteral("Your alerts database could not be read, so Bidlark started with a new, "
                       "empty one.\r\rThe old file was kept as:\r") +
            QDir::toNativeSeparators(file) +
            QStringLiteral("\r\rIt has not been changed; keep it if you want to try to recover "
                           "your alerts from it."));
}

bool TfMain::TrayIconAdded() const
{
    return fTray->Added();
}

// ---------------------------------------------------------------------------------------------
// Window and tray

void TfMain::HideToTray()
{
    // With a notification area the window only hides, and the tray icon brings it back.
    if (TTrayIcon::Available()) {
        hide();
        return;
    }
    // Without a notification area the icon cannot bring the window back: it stays an ordinary
    // minimised window with its taskbar entry.
    if (!fTrayMissingLogged) {
        // Logged once per run, however often the window is minimised.
        fTrayMissingLogged = true;
        siMain.LogMessage("No notification area: the window minimises to the taskbar");
        qInfo("Bidlark: the desktop has no notification area; the window minimises to the "
              "taskbar instead of the tray.");
    }
    if (!isMinimized())
        showMinimized();
}

void TfMain::RestoreFromTray()
{
    // Only the minimised flag is cleared, so a maximised window comes back maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    // show() is needed as well, because HideToTray may have hidden the window.
    show();
    raise();
    activateWindow();
}

void TfMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // isVisible keeps an already hidden window from being handled again; without a tray the window
    // simply stays minimised.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible() &&
        TTrayIcon::Available()) {
        // After the state change has run its course: hiding inside it confuses some window
        // managers.
        QTimer::singleShot(0, this, [this] {
            // Checked again: the window may have been restored before this runs.
            if (isMinimized())
                HideToTray();
        });
    }
}

void TfMain::Quit()
{
    // Goes through close(), so closeEvent's shutdown runs for the tray's quit as well.
    close();
}

void TfMain::closeEvent(QCloseEvent* event)
{
    siMain.LogMessage("End of Form Close");
    // Closing the main window always ends the program; minimising is what sends it to the tray.
    event->accept();
    ShutDownSearches();
    QCoreApplication::quit();
}

void TfMain::ShutDownSearches()
{
    if (fShutDown)
        return;
    // Set first, so LoadAlerts, the sweep, StartSearch and FinishRun start nothing more.
    fShutDown = true;
    fLoopTimer->stop();
    awTrayAlert->hide();
    // Running searches stop at their next step; a merge under way is committed or rolled back
    // whole before the connection closes.
    TebayAuctionsFetch::BeginShutdown();
    // WaitForRunning returns false when searches outlast the 3000 ms; the program then only logs
    // it and goes on closing.
    if (!TebayAuctionsFetch::WaitForRunning(kQuitWaitMs))
        siMain.LogMessage("Searches still running at the end");
}

// ---------------------------------------------------------------------------------------------
// Alerts list and scheduler

void TfMain::LoadAlerts()
{
    // Stopped so that no sweep reads the scheduler while it is reloaded.
    fLoopTimer->stop();
    TStringGrid* grid = ui->sgAlerts;
    ClearGrid(grid);
    grid->setUpdatesEnabled(false);
    fScheduler.Load(LoadAlertList(adoDBConn));
    // An empty list still leaves one blank row.
    grid->setRowCount(std::max(1, fScheduler.Count()));
    for (int row = 0; row < fScheduler.Count(); ++row) {
        const TAlertRow& r = fScheduler.Row(row);
        grid->SetCell(row, acName, r.name);
        grid->SetCell(row, acKeywords, r.keywords);
        // Status and countdown start come from PaintAlertRow, which the sweep reuses.
        grid->SetCell(row, acOptions, kAlertLinks);
        grid->SetCell(row, acId, QString::number(r.id));
        grid->SetCell(row, acInterval, QString::number(r.interval));
        PaintAlertRow(row);
    }
    grid->setUpdatesEnabled(true);
    // The timer stays stopped once shutdown has begun.
    if (!fShutDown)
        fLoopTimer->start();
}

void TfMain::PaintAlertRow(int row)
{
    // Indices outside the scheduler's rows do nothing, so callers need not check them first.
    if (row < 0 || row >= fScheduler.Count())
        return;
    const TAlertRow& r = fScheduler.Row(row);
    TStringGrid* grid = ui->sgAlerts;
    // Only what changed: a sweep over hundreds of rows stays cheap.
    if (grid->Cell(row, acStatus) != r.status)
        grid->SetCell(row, acStatus, r.status);
    const QString start = QString::number(r.countdownStart);
    if (grid->Cell(row, acCountdownStart) != start)
        grid->SetCell(row, acCountdownStart, start);
}

void TfMain::AlertsSorted()
{
    QList<int> ids;
    // The hidden id column gives the new order, and fScheduler is reordered to match, so row k
    // stays the same alert in both.
    for (int row = 0; row < ui->sgAlerts->rowCount(); ++row)
        ids << ui->sgAlerts->Cell(row, acId).toInt();
    fScheduler.Reorder(ids);
}

void TfMain::tmLoopItemTimeTimer()
{
    // Stopped during the sweep and started after it, so a slow sweep cannot pile up timeouts; the
    // 5000 ms interval applies from the second sweep on.
    fLoopTimer->stop();
    fLoopTimer->setInterval(kSweepMs);
    ui->sgAlerts->setUpdatesEnabled(false);
    for (int row = 0; row < fScheduler.Count(); ++row)
        UpdateAlertRow(row);
    ui->sgAlerts->setUpdatesEnabled(true);
    if (!fShutDown)
        fLoopTimer->start();
}

void TfMain::UpdateAlertRow(int row)
{
    // UpdateRow returns true when the alert is due, and its search is then started by id.
    if (fScheduler.UpdateRow(row))
        StartSearch(fScheduler.Row(row).id);
    PaintAlertRow(row);
}

void TfMain::StartSearch(int alertId)
{
    // Once shutdown has begun no search is created.
    if (!fShutDown)
        TebayAuctionsFetch::Create(alertId, adoDBConn, this, this);
}

void TfMain::sgAlertsAnchorClick(int row, const QString& anchor)
{
    if (row < 0 || row >= fScheduler.Count())
        return;
    const TAlertRow& r = fScheduler.Row(row);
    if (anchor == QLatin1String("run")) {
        // A second run of an alert whose search is under way would work on the same items.
        if (IsSchedulable(r.status))
            StartSearch(r.id);
    } else if (anchor == QLatin1String("delete")) {
        // DeleteAlert clears the results when it was the shown alert and tells the user when the
        // store refuses.
        DeleteAlert(r.id);
    } else {
        // Edit, and any other anchor, opens the editor.
        siMain.LogInt("EditAlert: alert id", r.id);
        EditAlert(r.id);
    }
}

void TfMain::sgAlertsClickCell(int row, int)
{
    // Only rows of real alerts, with an id above 0, show results.
    if (row >= 0 && row < fScheduler.Count() && fScheduler.Row(row).id > 0)
        ShowResults(fScheduler.Row(row).id);
}

void TfMain::aAddNewAlertExecute()
{
    // The editor gets DeleteAlert so that it can remove an alert itself; the list reloads only
    // when the editor reports a write.
    TdAlert editor(
        adoDBConn, [this](int id) { DeleteAlert(id); }, this);
    if (editor.exec() == QDialog::Accepted)
        LoadAlerts();
}

void TfMain::EditAlert(int id)
{
    TdAlert editor(
        adoDBConn, [this](int gone) { DeleteAlert(gone); }, this);
    editor.LoadAlert(id);
    if (editor.exec() == QDialog::Accepted)
        LoadAlerts();
}

void TfMain::DeleteAlert(int id)
{
    // A refused delete (a read-only database, a full disk) is told, and the results stay shown.
    const int failure = DeleteAlertAndItems(adoDBConn, id);
    // The results go only when the shown alert was the one deleted.
    if (failure == 0 && id == fShownAlertId && id != 0)
        ClearResults();
    // The list is reloaded on success and on failure alike.
    LoadAlerts();
    if (failure != 0) {
        QString reason = StoreFailureReason(failure);
        // The reason starts a sentence in the box, so its first letter is raised.
        reason[0] = reason.at(0).toUpper();
        TMessageBox::Error(this, QStringLiteral("Unable to delete the alert\r") + reason +
                                     QLatin1Char('.'));
    }
}

void TfMain::aDeleteAlertExecute()
{
    if (fShownAlertId != 0)
        DeleteAlert(fShownAlertId);
}

void TfMain::ClearResults()
{
    // Back to the table view, so no page of the removed alert stays on screen.
    aTableViewExecute();
    ClearGrid(ui->sgResultGrid);
    ui->lbResultName->setText(QStringLiteral("None selected"));
    ui->lbResultCount->setText(NoResultsCount());
    ui->btnDeleteAlert->hide();
    // 0 means no alert is shown; FinishRun then shows whichever alert finishes next.
    fShownAlertId = 0;
}

void TfMain::awTrayAlertAnchorClick(const QString& anchor)
{
    bool ok = false;
    // The anchor text is the alert id: ' 12 ' shows alert 12, while 'abc' or '0' is ignored.
    const int id = anchor.trimmed().toInt(&ok);
    if (!ok || id <= 0)
        return;
    // A click in the pop-up brings back a hidden or minimised window before showing the alert.
    if (!isVisible() || isMinimized())
        RestoreFromTray();
    ShowResults(id);
}

// ---------------------------------------------------------------------------------------------
// Results

void TfMain::ShowResults(int id)
{
    // Fills the table and writes data.html from the same rows, then sets the labels; the page view
    // opens the file now, or later when that view is chosen.
    siMain.EnterMethod(this, "Load SG");
    const QDateTime now = TClock::Current().Now();
    siMain.LogString("Date Set", now.toString(QStringLiteral("dd/MM/yyyy")));
    TStringGrid* grid = ui->sgResultGrid;
    ClearGrid(grid);

    const QString templatePath =
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + gbTemplateFile;
    // Without the template nothing is shown and the grid stays cleared, while the labels and
    // fShownAlertId keep their earlier values.
    if (!QFileInfo::exists(templatePath)) {
        siMain.LogMessage("Unable to locate SG template file (" + gbTemplateFile + ")");
        TMessageBox::Error(this, QStringLiteral("Unable to locate template file, reinstall!"));
        siMain.LeaveMethod(this, "Load SG");
        return;
    }
    const QString templateText = ReadTemplate(templatePath);

    // Ages are measured against the same instant that is logged above.
    const TResults results = LoadResults(adoDBConn, id, now);
    grid->horizontalHeaderItem(rcTime)->setText(results.timeHeader);

    grid->setUpdatesEnabled(false);
    // At least one row, left blank when the alert has no items.
    grid->setRowCount(std::max<int>(1, static_cast<int>(results.rows.size())));
    QString pageRows;
    int row = 0;
    for (const TResultRow& r : results.rows) {
        const TStoredResult& item = r.item;
        const QString sign = CurrencySymbol(item.currency, QStringLiteral("win"));
        const QString ageText = SecondsToText(static_cast<qint32>(r.age));
        grid->SetCell(row, rcItemId, item.ebayId);
        grid->SetCell(row, rcTitle, ResultTitleCell(item.itemUrl, item.title));
        grid->SetCell(row, rcBids, item.bidCount);
        // A price cell is the sign, the amount, a blank and the currency code, e.g. '$12.50 USD';
        // sgResultGridGetFormat reads the sign and the code back from this shape.
        grid->SetCell(row, rcPrice, sign + item.price + QLatin1Char(' ') + item.currency);
        // An item without a Buy Now price gets an empty cell.
        grid->SetCell(row, rcBuyNow,
                      item.buyNow.isEmpty()
                          ? QString()
                          : sign + item.buyNow + QLatin1Char(' ') + item.currency);
        grid->SetCell(row, rcTime, ageText);
        // The hidden age is what the sort below orders the rows by.
        grid->SetCell(row, rcSeconds, QString::number(r.age));
        if (r.isNew)
            grid->SetRowColor(row, kNewItemColor);
        const TResultPageItem pageItem{item.ebayId, item.title,    item.bidCount, item.price,
                                       item.buyNow, item.currency, item.pic};
        // A page row can span several lines, each ended with CR LF as WritePage writes them.
        for (const QString& line : ResultPageRow(pageItem, ageText))
            pageRows += line + QStringLiteral("\r\n");
        ++row;
    }
    grid->SortByColumn(rcSeconds, Qt::AscendingOrder);
    grid->setUpdatesEnabled(true);

    // The same file is rewritten for every alert shown.
    const QString page = gbSavePath + QStringLiteral("data.html");
    if (!WritePage(page, FillResultTemplate(templateText, pageRows))) {
        // The table is right and the labels follow it, so that "Delete Alert" deletes the alert
        // whose results are shown; the page view must not go on showing another alert's page.
        siMain.LogMessage("Unable to write " + page);
        fPageToOpen.clear();
        wbResults->setHtml(QStringLiteral("<p>The results page could not be written to ") +
                           QDir::toNativeSeparators(page).toHtmlEscaped() +
                           QStringLiteral(". Check the permissions of its folder and the free "
                                          "space of its disk; the table view shows the "
                                          "results.</p>"));
    } else if (ui->pTextImageView->isVisible()) {
        // Parsing the page costs more than filling the table: while the table is shown, the
        // page opens when its view is chosen.
        wbResults->OpenPage(page);
    } else {
        fPageToOpen = page;
    }

    ui->lbResultName->setText(results.alert.Name());
    ui->lbResultCount->setText(QString::number(results.rows.size()));
    ui->btnDeleteAlert->show();
    // Delete Alert and FinishRun go by this id, so it names the alert whose table is now up.
    fShownAlertId = results.alert.Id();
    siMain.LeaveMethod(this, "Load SG");
}

TSortFormat TfMain::sgResultGridGetFormat(int column) const
{
    const TStringGrid* grid = ui->sgResultGrid;
    bool ok = false;
    // Item ids are wider than 32 bits.
    const qint64 firstId = grid->Cell(0, rcItemId).toLongLong(&ok);
    // An empty or blank first row means no results, and then no column sorts.
    if (!ok || firstId == 0)
        return {TSortStyle::None, {}, {}};
    switch (column) {
    case rcItemId:
    case rcBids:
    case rcSeconds:
        return {TSortStyle::Numeric, {}, {}};
    case rcTitle:
        return {TSortStyle::Alphabetic, {}, {}};
    case rcPrice:
    case rcBuyNow: {
        // The first row's sign and code serve the whole column.
        const QString text = grid->Cell(0, column);
        // Six characters is the shortest price cell: '$5 USD' is a sign, a digit, a blank and a
        // three-letter code. Shorter text, such as an empty Buy Now cell, turns sorting off.
        if (text.size() < 6)
            return {TSortStyle::None, {}, {}};
        // For '$12.50 USD' this gives the sign '$' and the suffix ' USD'.
        return {TSortStyle::Financial, text.left(1), QStringLiteral(" ") + text.right(3)};
    }
    default:
        return {TSortStyle::None, {}, {}};
    }
}

bool TfMain::sgResultGridCanSort(int column)
{
    if (column != rcTime)
        return true;
    // The time texts sort by their hidden seconds.
    TStringGrid* grid = ui->sgResultGrid;
    // A click on Started when the grid is already sorted by seconds reverses the order; otherwise
    // the grid's current order is kept.
    if (grid->SortedColumn() == rcSeconds)
        grid->SortByColumn(rcSeconds, grid->SortedOrder() == Qt::AscendingOrder
                                          ? Qt::DescendingOrder
                                          : Qt::AscendingOrder);
    else
        grid->SortByColumn(rcSeconds, grid->SortedOrder());
    // false keeps the grid from sorting the time texts themselves.
    return false;
}

void TfMain::sgResultGridAnchorClick(int row, const QString&)
{
    // The link is rebuilt from the item id; the clicked anchor's own text is not used.
    const QString itemId = ui->sgResultGrid->Cell(row, rcItemId);
    if (!itemId.isEmpty())
        ShellOpen(QUrl(ItemLink(itemId)));
}

void TfMain::aTableViewExecute()
{
    ui->pTextImageView->hide();
    ui->pTableView->show();
}

void TfMain::aTextImageViewExecute()
{
    ui->pTableView->hide();
    ui->pTextImageView->show();
    // A page written while the table was shown opens now, once.
    if (!fPageToOpen.isEmpty()) {
        wbResults->OpenPage(fPageToOpen);
        fPageToOpen.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Menu

namespace {
// An application-wide window comes forward without a modal loop (it may not exist in tests).
void ShowWindow(QWidget* window)
{
    // A window not created yet is simply not shown.
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

void TfMain::ConfigureProxyClick()
{
    ShowWindow(dProxy);
}

void TfMain::CheckforUpdates1Click()
{
    // The update window has a method of its own for being shown from the menu.
    if (dCheckUpdates)
        dCheckUpdates->ShowFromMenu();
}

void TfMain::AboutBidlark1Click()
{
    ShowWindow(fAbout);
}

void TfMain::RecommendedLinks1Click()
{
    ShowWindow(dRecommendedLinks);
}

void TfMain::StartwithWindows1Click()
{
    // The action has already inverted its check mark.
    SetStartWithWindows(gbAppName,
                        StartWithWindowsCommandLine(QCoreApplication::applicationFilePath()),
                        ui->StartwithWindows1->isChecked());
}

void TfMain::VideoTutorial1Click()
{
    // The tutorial, share and donate addresses open in the desktop's browser.
    ShellOpen(QUrl(Endpoints::Address(Endpoints::kTutorial)));
}

void TfMain::ShareBidlark1Click()
{
    ShellOpen(QUrl(Endpoints::Address(Endpoints::kShare)));
}

void TfMain::Donate1Click()
{
    ShellOpen(QUrl(Endpoints::Address(Endpoints::kDonate)));
}

// ---------------------------------------------------------------------------------------------
// The worker's reports

void TfMain::UpdateStatus(int alertId, const QString&, const QString& status)
{
    // SetStatus gives the row of the alert, which is repainted.
    PaintAlertRow(fScheduler.SetStatus(alertId, status));
}

void TfMain::ShowPopup(int, const QString&, const QString& message)
{
    // Every message goes to the pop-up; the other arguments are not used.
    awTrayAlert->AddMessage(message);
}

void TfMain::PlayAlertSound(int, const QString&, bool audioAlert)
{
    // The sound plays through the sound window, so nothing plays while that window does not exist
    // or when audioAlert is false.
    if (audioAlert && dAudioTrack)
        dAudioTrack->btnPreviewClick();
}

void TfMain::FinishRun(int alertId, const QString&)
{
    // A negative row means the alert is not in the list, and nothing more happens.
    const int row = fScheduler.Finish(alertId);
    if (row < 0)
        return;
    PaintAlertRow(row);
    // Later, so that the report returns at once: the results may show a message box.
    if (fShownAlertId == alertId || fShownAlertId == 0)
        QTimer::singleShot(0, this, [this, alertId] {
            // Checked again when the timer fires: the user may have picked another alert, or
            // shutdown may have begun.
            if (!fShutDown && (fShownAlertId == alertId || fShownAlertId == 0))
                ShowResults(alertId);
        });
}
