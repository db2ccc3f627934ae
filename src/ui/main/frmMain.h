#pragma once

#include "cls.ebayAuctionsFetch.h"
#include "untGrid.h"
#include "untScheduler.h"
#include "untStore.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>

class QTimer;
class TResultsBrowser;
class TTrayAlertWindow;
class TTrayIcon;

namespace Ui {
class TfMain;
}

// The main window: the alerts list with its scheduler, the results of one alert as a table or a
// page, the menus and the tray icon. It owns the database connection and answers the search
// workers' reports on the user-interface thread.
class TfMain : public QMainWindow, public TFetchReports
{
    Q_OBJECT

public:
    // Runs the creation sequence with the program's arguments (the program name excluded).
    // Throws (std::exception) when a step fails: the data folder cannot be written, the database
    // cannot be opened; the program then reports the error and ends.
    explicit TfMain(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TfMain() override;

    TConnection& Connection() { return adoDBConn; }
    // Shows the window, or only the tray icon after a "-minimize" start.
    void ShowAtStart();

    // Window and tray.
    void HideToTray();
    void RestoreFromTray();
    // Closes the window, which ends the program: searches are stopped and waited for.
    void Quit();
    bool TrayIconAdded() const;

    // Alerts list and scheduler.
    void LoadAlerts();
    void tmLoopItemTimeTimer();
    void UpdateAlertRow(int row);
    void sgAlertsAnchorClick(int row, const QString& anchor);
    void sgAlertsClickCell(int row, int column);
    void aAddNewAlertExecute();
    void EditAlert(int id);
    void DeleteAlert(int id);
    void aDeleteAlertExecute();
    void ClearResults();
    void awTrayAlertAnchorClick(const QString& anchor);
    const TScheduler& Scheduler() const { return fScheduler; }
    TTrayAlertWindow* TrayAlert() const { return awTrayAlert; }
    QTimer* tmLoopItemTime() const { return fLoopTimer; }

    // Results.
    void ShowResults(int id);
    int ShownAlertId() const { return fShownAlertId; }
    TSortFormat sgResultGridGetFormat(int column) const;
    bool sgResultGridCanSort(int column);
    void sgResultGridAnchorClick(int row, const QString& anchor);
    void aTableViewExecute();
    void aTextImageViewExecute();

    // Menu.
    void StartwithWindows1Click();
    void VideoTutorial1Click();
    void ShareBidlark1Click();
    void Donate1Click();

    // The worker's reports (TFetchReports); each is short, none waits for the user.
    void UpdateStatus(int alertId, const QString& alertName, const QString& status) override;
    void ShowPopup(int alertId, const QString& alertName, const QString& message) override;
    void PlayAlertSound(int alertId, const QString& alertName, bool audioAlert) override;
    void FinishRun(int alertId, const QString& alertName) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate(const QStringList& arguments);
    void SetUpAlertsGrid();
    void SetUpResultsGrid();
    void ConnectActions();
    void PaintAlertRow(int row);
    void AlertsSorted();
    void StartSearch(int alertId);
    void ShutDownSearches();

    std::unique_ptr<Ui::TfMain> ui;
    TConnection adoDBConn;
    TScheduler fScheduler;
    QTimer* fLoopTimer = nullptr;
    TTrayIcon* fTray = nullptr;
    TResultsBrowser* wbResults = nullptr;
    TTrayAlertWindow* awTrayAlert = nullptr;
    bool fStartMinimized = false;
    bool fShutDown = false;
    bool fTrayMissingLogged = false;
    int fShownAlertId = 0; // 0: "None selected"
    QString fPageToOpen;   // written while the table was shown, not opened yet
};

// The one main window; null until main creates it (and in tests that do not).
extern TfMain* fMain;
