/*
 * Runs the update window's check and download. A one-second single-shot timer started in the
 * constructor makes an automatic check, and "Check now" makes a manual one. Both go through
 * StartCheck, which builds a fresh TTextFetch and hands its reply to CheckDone. CheckDone fills
 * the description and status from Updates::ReadUpdateReply and, after an automatic check that
 * found a new version, asks whether to download. btnDownloadClick starts a TDownloadUpdate worker
 * held in the guarded pointer DownloadThread, whose signals update the labels and status.
 * FinishDownload drops that pointer and, on success, calls EndProgram.
 */
#include "dlgCheckUpdates.h"
#include "ui_dlgCheckUpdates.h"

#include "cls.DownloadUpdate.h"
#include "cls.TextFetch.h"
#include "frmMain.h"
#include "frmSoftwareColors.h"
#include "untGlobals.h"
#include "untLog.h"
#include "untMessageBox.h"
#include "untSettings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

TdCheckUpdates* dCheckUpdates = nullptr;

// The program ends as "Quit" ends it, so the installer can replace it.
std::function<void()> TdCheckUpdates::EndProgram = [] {
    // Without a main window the event loop is ended directly with exit code 0.
    if (fMain)
        fMain->Quit();
    else
        QCoreApplication::exit(0);
};

TdCheckUpdates::TdCheckUpdates(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TdCheckUpdates>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QFont header = ui->lbFormHeader->font();
    header.setBold(true);
    // Enlarges the header to a quarter more than the form's font, e.g. 8 pt becomes 10 pt.
    header.setPointSizeF(header.pointSizeF() * 1.25);
    ui->lbFormHeader->setFont(header);

    // FormCreate
    ApplyWindowScheme();
    ui->lbVersionNumber->setText(Updates::CurrentVersionText());
    // The folder sits beside the save path with a "_tmp/" suffix, and the installer file name is
    // later appended to it directly.
    fUpdateTempFolder = QDir::toNativeSeparators(gbSavePath + QStringLiteral("_tmp/"));
    QDir().mkpath(fUpdateTempFolder);
    // Stays hidden until a check reports a new version.
    ui->btnDownload->hide();

    connect(ui->btnCheckNow, &QPushButton::clicked, this, &TdCheckUpdates::btnCheckNowClick);
    connect(ui->btnDownload, &QPushButton::clicked, this, &TdCheckUpdates::btnDownloadClick);
    connect(ui->btnClose, &QPushButton::clicked, this, &TdCheckUpdates::btnCloseClick);

    tmStartUpdateCheck = new QTimer(this);
    tmStartUpdateCheck->setObjectName(QStringLiteral("tmStartUpdateCheck"));
    tmStartUpdateCheck->setInterval(1000);
    tmStartUpdateCheck->setSingleShot(true);
    connect(tmStartUpdateCheck, &QTimer::timeout, this, &TdCheckUpdates::tmStartUpdateCheckTimer);
    // Fires once, a second after the window is built, whether or not the window is shown.
    tmStartUpdateCheck->start();
}

TdCheckUpdates::~TdCheckUpdates()
{
    siMain.LogMessage("dlgUpdates - Destroy");
    // The worker's own destructor aborts the transfer and waits for its thread.
    delete DownloadThread.data();
    fCheck.reset();
}

void TdCheckUpdates::ApplyWindowScheme()
{
    ApplySchemeColor(this);
    ApplyButtonStyle(ui->btnDownload, bsNormal);
    ApplyButtonStyle(ui->btnClose, bsNormal);
    ApplyButtonStyle(ui->btnCheckNow, bsNormal);
    ui->StatusBar->setStyleSheet(
        QStringLiteral("QStatusBar { background: %1; border-top: 1px solid "
                       "#DCDCDC; }")
            .arg(kSchemeColor.name()));
}

bool TdCheckUpdates::Checking() const
{
    return fChecking;
}

bool TdCheckUpdates::Downloading() const
{
    // True from the worker's creation until FinishDownload drops the pointer or the worker is
    // destroyed.
    return !DownloadThread.isNull();
}

void TdCheckUpdates::SetStatus(const QString& text)
{
    ui->StatusBar->showMessage(text);
}

void TdCheckUpdates::AddDescriptionLine(const QString& line)
{
    // Plain text: the notes come from the network and are not markup.
    QTextCursor cursor(ui->reDescription->document());
    cursor.movePosition(QTextCursor::End);
    // A new paragraph is started only after existing text, so the first line does not follow an
    // empty block.
    if (!ui->reDescription->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
}

void TdCheckUpdates::btnCheckNowClick()
{
    StartCheck(false);
}

void TdCheckUpdates::tmStartUpdateCheckTimer()
{
    tmStartUpdateCheck->stop();
    if (Checking()) {
        fAutomaticCheck = true; // the check under way answers for both
        return;
    }
    if (Downloading())
        return;
    StartCheck(true);
}

void TdCheckUpdates::StartCheck(bool automatic)
{
    // A request while a check or download runs is ignored, not queued.
    if (Checking() || Downloading())
        return;
    siMain.EnterMethod("Checking for updates");
    ui->btnDownload->hide();
    ui->reDescription->clear();
    SetStatus(QStringLiteral("Checking for new version"));
    ui->btnCheckNow->setEnabled(false);
    fAutomaticCheck = automatic;
    fChecking = true;
    // The fetch runs off the user-interface thread: a silent server must not freeze the program.
    fCheck = std::make_unique<TTextFetch>(Updates::CheckAddress(Settings::ServiceBaseUrl()));
    // The lambda reads fAutomaticCheck when the reply arrives, not when the check started. A timer
    // tick during a manual check therefore turns that check into an automatic one.
    connect(fCheck.get(), &TTextFetch::Fetched, this,
            [this](const QString& reply) { CheckDone(reply, fAutomaticCheck); });
    fCheck->start();
}

void TdCheckUpdates::CheckDone(const QString& reply, bool automatic)
{
    fChecking = false;
    // The reply is compared with the version label, which the constructor set from
    // CurrentVersionText.
    fFound = Updates::ReadUpdateReply(reply, ui->lbVersionNumber->text());
    for (const QString& line : fFound.description)
        AddDescriptionLine(line);
    SetStatus(fFound.status);
    const bool newVersion = fFound.kind == Updates::TUpdateReply::NewVersion;
    // Both visibility and enabled state follow the result, because FinishDownload leaves the
    // button disabled.
    ui->btnDownload->setVisible(newVersion);
    ui->btnDownload->setEnabled(newVersion);
    ui->btnCheckNow->setEnabled(true);
    siMain.LogBool("bNewV", newVersion);
    siMain.LeaveMethod("Checking for updates");

    if (automatic) {
        // Only an automatic check asks the question, and only when the first description line
        // carries the marker text. A manual check just shows the Download button.
        const QString first = ui->reDescription->document()->firstBlock().text();
        // While the window is hidden the question stands on its own, centred on the screen.
        if (first.contains(QLatin1String("New version found:")) &&
            TMessageBox::AskYesNo(isVisible() ? this : nullptr,
                                  QStringLiteral("A new version is available\rDo you want to "
                                                 "download?"))) {
            show();
            raise();
            activateWindow();
            // Takes the same path as the button, so its guards still apply.
            btnDownloadClick();
        }
    }
    emit CheckFinished();
}

void TdCheckUpdates::btnDownloadClick()
{
    // Only a reply of kind NewVersion can start a download, and never a second one alongside a
    // running one.
    if (Downloading() || fFound.kind != Updates::TUpdateReply::NewVersion)
        return;
    ui->btnCheckNow->hide();
    ui->btnDownload->hide();
    // A leftover installer from an earlier run is removed first, so the worker starts from an
    // empty file.
    const QString file = fUpdateTempFolder + Updates::InstallerFileName();
    if (QFile::exists(file) && !QFile::remove(file)) {
        SetStatus(QStringLiteral("Error removing temp file."));
        TMessageBox::Error(this, QStringLiteral("Error occured\rUnable to delete temp file, "
                                                "please restart your computer."));
        // On this failure the check and download buttons stay hidden and no worker is created.
        return;
    }
    ui->lbFileSize->setText(QStringLiteral("0.0 Mb"));
    ui->lbPercentDone->setText(QStringLiteral("0%"));
    auto* worker = new TDownloadUpdate(Updates::DownloadAddress(Settings::ServiceBaseUrl()), file,
                                       gbSavePath + QStringLiteral("update"),
                                       {fFound.version, fFound.proof, gbReleasePublicKey});
    connect(worker, &TDownloadUpdate::ShowProgress, this, &TdCheckUpdates::ShowProgress);
    connect(worker, &TDownloadUpdate::ReportError, this, &TdCheckUpdates::ReportError);
    connect(worker, &TDownloadUpdate::NotVerified, this, &TdCheckUpdates::NotVerified);
    connect(worker, &TDownloadUpdate::InstallerNotStarted, this,
            &TdCheckUpdates::InstallerNotStarted);
    connect(worker, &TDownloadUpdate::FinishDownload, this, &TdCheckUpdates::FinishDownload);
    // Set before start, so Downloading is true for the whole run.
    DownloadThread = worker;
    SetStatus(QStringLiteral("Downloading new version"));
    worker->start();
}

void TdCheckUpdates::ShowProgress(qint64 workMax, const QString& percent)
{
    // Bytes are cut to whole KiB before dividing again, e.g. 5,767,168 gives 5632, then 5.50 Mb;
    // 1,000,000 gives 976, then "0.95 Mb".
    const double mb = static_cast<double>(workMax / 1024) / 1024.0;
    ui->lbFileSize->setText(QString::number(mb, 'f', 2) + QStringLiteral(" Mb"));
    ui->lbPercentDone->setText(percent + QStringLiteral("%"));
}

void TdCheckUpdates::ReportError()
{
    SetStatus(QStringLiteral("Error trying to download file.."));
}

void TdCheckUpdates::NotVerified(const QString& message)
{
    AddDescriptionLine(message);
    SetStatus(QStringLiteral("Update not installed"));
}

void TdCheckUpdates::InstallerNotStarted()
{
    AddDescriptionLine(QStringLiteral("The downloaded update could not be started"));
    SetStatus(QStringLiteral("Update not installed"));
}

void TdCheckUpdates::FinishDownload(bool succeeded)
{
    // The worker deletes itself once its thread has finished, so the pointer is only dropped here,
    // not deleted.
    DownloadThread = nullptr;
    ui->btnCheckNow->setEnabled(true);
    // The Download button stays disabled and hidden until the next check.
    ui->btnDownload->setEnabled(false);
    if (succeeded) {
        SetStatus(QStringLiteral("Download complete, installing..."));
        siMain.LogMessage("Sending Appliation.Terminate");
        // When EndProgram is empty, nothing ends and the window stays as it is.
        if (EndProgram)
            EndProgram();
    }
}

void TdCheckUpdates::AbortDownload()
{
    // Only asks the worker to stop; its run still ends by emitting FinishDownload.
    if (DownloadThread)
        DownloadThread->AbortDownload();
}

void TdCheckUpdates::btnCloseClick()
{
    AbortDownload();
    close();
}

void TdCheckUpdates::ShowFromMenu()
{
    // A window not on screen opens fresh: a version the start-up check found is not offered
    // without its description.
    if (!isVisible()) {
        ui->reDescription->clear();
        ui->btnDownload->hide();
        ui->btnCheckNow->show();
        SetStatus(QString());
    }
    show();
    raise();
    activateWindow();
}

void TdCheckUpdates::closeEvent(QCloseEvent* event)
{
    // Closing during a download aborts it. The window is reset so that it reopens without stale
    // text; close only hides the dialog.
    AbortDownload();
    ui->reDescription->clear();
    ui->btnDownload->hide();
    ui->btnCheckNow->show();
    event->accept();
}

// QDialog's own reject hides the dialog through done() without a close event. This override routes
// Escape through closeEvent with its abort and reset.
void TdCheckUpdates::reject()
{
    // Escape closes the window like its frame does.
    close();
}
