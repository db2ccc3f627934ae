#pragma once

#include "untUpdates.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QTimer;
class TDownloadUpdate;
class TTextFetch;

namespace Ui {
class TdCheckUpdates;
}

// The update window: checks the service for a newer version (by hand, and once on its own a
// second after start-up while hidden), downloads the installer with progress, and hands over to
// it once it is verified as the maker's. Application-wide: closing only hides it.
class TdCheckUpdates : public QDialog
{
    Q_OBJECT

public:
    explicit TdCheckUpdates(QWidget* parent = nullptr);
    ~TdCheckUpdates() override;

    void btnCheckNowClick();
    void btnDownloadClick();
    void tmStartUpdateCheckTimer();
    void btnCloseClick();

    // The main window's "Check for Updates": a window not on screen starts with an empty
    // description and only "Check now"; one on screen only comes forward.
    void ShowFromMenu();

    // gbSavePath + "_tmp" + delimiter, created with the window.
    QString UpdateTempFolder() const { return fUpdateTempFolder; }
    bool Checking() const;
    bool Downloading() const;

    // Ends the program once the installer runs; tests replace it.
    static std::function<void()> EndProgram;

signals:
    // A check has been shown (after the start-up question, when it asked one).
    void CheckFinished();

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose
    void reject() override;

private:
    void ApplyWindowScheme();
    void StartCheck(bool automatic);
    void CheckDone(const QString& reply, bool automatic);
    void AddDescriptionLine(const QString& line);
    void SetStatus(const QString& text);
    void AbortDownload();

    void ShowProgress(qint64 workMax, const QString& percent);
    void ReportError();
    void NotVerified(const QString& message);
    void InstallerNotStarted();
    void FinishDownload(bool succeeded);

    std::unique_ptr<Ui::TdCheckUpdates> ui;
    // A client per check (not one for the window's life), so that a changed proxy applies.
    std::unique_ptr<TTextFetch> fCheck;
    bool fChecking = false;
    bool fAutomaticCheck = false;
    QTimer* tmStartUpdateCheck;
    QString fUpdateTempFolder;
    QPointer<TDownloadUpdate> DownloadThread;
    Updates::TUpdateReply fFound;
};

// The application-wide update window; null until start-up creates it.
extern TdCheckUpdates* dCheckUpdates;
