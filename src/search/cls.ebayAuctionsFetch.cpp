/*
 * Runs one search for one alert on its own QThread. The constructor loads the alert and prepares
 * the HTTP client and the query on the creating thread. run calls Execute, which composes the
 * request, fetches it with one retry and passes the answer to ProcessSearchAnswer. Status, popups,
 * sounds and the end of the run reach TFetchReports through Report, which blocks the worker until
 * the receiver's thread has run the step. A process-wide quit flag and a running count let
 * BeginShutdown stop new work and WaitForRunning wait until every worker has ended.
 */
#include "cls.ebayAuctionsFetch.h"

#include "untClock.h"
#include "untCode.h"
#include "untHttp.h"
#include "untLog.h"
#include "untSearchRequest.h"
#include "untSettings.h"
#include "untStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <condition_variable>
#include <mutex>

namespace {
std::atomic<bool> gQuitting{false};
std::atomic<int> gRunning{0};
std::mutex gRunningMutex;
std::condition_variable gRunEnded;

// Decrementing under the mutex keeps WaitForRunning from missing this end between its check and
// its wait.
void RunEnded()
{
    {
        std::lock_guard lock(gRunningMutex);
        --gRunning;
    }
    gRunEnded.notify_all();
}
} // namespace

TebayAuctionsFetch* TebayAuctionsFetch::Create(int alertId, TConnection& connection,
                                               TFetchReports* reports, QObject* receiver,
                                               const QString& serviceBaseUrl)
{
    if (ShuttingDown())
        return nullptr;
    siMain.LogMessage("Create new thread");
    auto* worker = new TebayAuctionsFetch(alertId, connection, reports, receiver, serviceBaseUrl);
    // The worker deletes itself once its thread finishes, so the returned pointer is valid only
    // until then.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // The worker is counted before start, so WaitForRunning sees it even before run begins.
    ++gRunning;
    worker->start();
    return worker;
}

TebayAuctionsFetch::TebayAuctionsFetch(int alertId, TConnection& connection, TFetchReports* reports,
                                       QObject* receiver, const QString& serviceBaseUrl)
    : fConnection(connection), fReports(reports), fReceiver(receiver)
{
    // Without both a receiver and reports there is no relay, and Report does nothing.
    if (receiver && reports) {
        fRelay = std::make_unique<QObject>();
        // The relay lives on the receiver's thread, so the blocking queued call runs each step
        // there.
        fRelay->moveToThread(receiver->thread());
    }
    fHttp = std::make_unique<THttpClient>();
    fHttp->SetAbortFlag(&gQuitting);
    fQuery = std::make_unique<TQuery>(connection);
    try {
        fQuery->SetSQL(Sql::kAlertByIdNamed);
        fQuery->SetParam(QStringLiteral("ID"), alertId);
        fQuery->Open();
        if (!fQuery->Eof())
            fAlert = TAlert::Create(*fQuery);
    } catch (const EDatabaseError& e) {
        siMain.LogString("Alert not loaded", QString::fromStdString(e.what()));
    }
    fQuery->Close();
    fAlertID = fAlert ? fAlert->Id() : 0;
    fToken = RandomToken();
    fServiceBaseUrl = serviceBaseUrl.isEmpty() ? Settings::ServiceBaseUrl() : serviceBaseUrl;
    if (fAlert)
        fInstallationId = Settings::InstallationId();
}

TebayAuctionsFetch::~TebayAuctionsFetch() = default;

QString TebayAuctionsFetch::BuildQuery() const
{
    return fAlert ? BuildQueryText(*fAlert) : QString();
}

void TebayAuctionsFetch::run()
{
    {
        TLogMethod method(siMain, this, "Thread Execute");
        try {
            // On any exception the HTTP client and the query are dropped before the end is
            // reported, as on the normal path.
            Execute();
        } catch (const std::exception& e) {
            // Whatever went wrong, the run ends and the row becomes schedulable again.
            siMain.LogString("Search run failed", QString::fromStdString(e.what()));
            fHttp.reset();
            fQuery.reset();
            if (fAlert)
                FinishRun();
        }
    }
    // This call sits outside the logging scope, so the method's log closes before waiters can see
    // the count fall.
    RunEnded();
}

void TebayAuctionsFetch::Execute()
{
    if (!fAlert) {
        fHttp.reset();
        fQuery.reset();
        return;
    }
    const QString key = DrawRequestKey();
    siMain.LogString("Date Set", TClock::Current().Now().toString(QStringLiteral("dd/MM/yyyy")));
    SetStatus(QStringLiteral("Loading settings"));

    const TSearchRequest request = ComposeSearchRequest(*fAlert, fServiceBaseUrl, key);
    if (request.NothingToAsk()) {
        AskPopup(NothingToAskMessage(fAlert->Name()));
    } else if (!ShuttingDown()) {
        SetStatus(QStringLiteral("Fetching data"));
        siMain.LogString("Search URL", request.url);
        QString answer = HttpGetText(request.url, *fHttp);
        // There is one retry after a pause when the answer is empty or "ERROR"; whatever the
        // second call returns is processed.
        if ((answer.isEmpty() || answer == QLatin1String("ERROR")) && !ShuttingDown()) {
            SetStatus(QStringLiteral("Error - waiting 10 sec"));
            Pause(kRetryPauseMs);
            if (!ShuttingDown())
                answer = HttpGetText(request.url, *fHttp);
        }
        TAnswerContext context;
        context.connection = &fConnection;
        context.query = fQuery.get();
        context.alertId = fAlertID;
        context.alertName = fAlert->Name();
        context.token = fToken;
        context.buyItNow = request.buyItNow;
        context.limitSeconds = fAlert->StartedWithinSeconds();
        context.http = fHttp.get();
        context.serviceBaseUrl = fServiceBaseUrl;
        context.installationId = fInstallationId;
        context.stop = &gQuitting;
        context.steps = this;
        // The context points at members of this object, which are released right after this call.
        ProcessSearchAnswer(answer, context);
    }
    fHttp.reset();
    fQuery.reset();
    FinishRun();
}

void TebayAuctionsFetch::Pause(int ms)
{
    // In slices, so that quitting does not wait for the whole pause.
    constexpr int kSliceMs = 200;
    // Example: a 450 ms pause sleeps 200, 200 and 50 ms, checking the quit flag before each slice.
    for (int left = ms; left > 0 && !ShuttingDown(); left -= kSliceMs)
        TClock::Current().Sleep(std::min(left, kSliceMs));
}

void TebayAuctionsFetch::Report(const std::function<void()>& step)
{
    if (ShuttingDown() || !fRelay)
        return;
    // The receiver's thread runs the step while this thread waits; once the program quits or the
    // receiver is gone the hand-over still completes, without the step.
    QMetaObject::invokeMethod(
        fRelay.get(),
        [this, &step] {
            // The quit flag is checked again on the receiver's thread, since quitting may begin
            // while the call waits in its queue. The step, captured by reference, stays alive
            // because the worker thread blocks until the call completes.
            if (!ShuttingDown() && fReceiver)
                step();
        },
        Qt::BlockingQueuedConnection);
}

void TebayAuctionsFetch::SetStatus(const QString& text)
{
    // The text is kept in a member so that the step, run on the receiver's thread, can read it
    // while this thread waits.
    fStatusText = text;
    UpdateStatus();
}

void TebayAuctionsFetch::AskPopup(const QString& message)
{
    fPopupMessage = message;
    ShowPopup();
}

void TebayAuctionsFetch::AskSound()
{
    PlayAlertSound();
}

void TebayAuctionsFetch::UpdateStatus()
{
    Report([this] {
        siMain.LogMessage(fStatusText);
        fReports->UpdateStatus(fAlertID, fAlert->Name(), fStatusText);
    });
}

void TebayAuctionsFetch::ShowPopup()
{
    Report([this] {
        siMain.LogString("Popup Message", fPopupMessage);
        fReports->ShowPopup(fAlertID, fAlert->Name(), fPopupMessage);
    });
}

void TebayAuctionsFetch::PlayAlertSound()
{
    Report([this] { fReports->PlayAlertSound(fAlertID, fAlert->Name(), fAlert->AudioAlert()); });
}

void TebayAuctionsFetch::FinishRun()
{
    Report([this] { fReports->FinishRun(fAlertID, fAlert->Name()); });
}

void TebayAuctionsFetch::BeginShutdown()
{
    // Sets the flag that Create, Report, Pause and the HTTP client read, so new runs are refused
    // and running ones wind down.
    gQuitting = true;
}

bool TebayAuctionsFetch::ShuttingDown()
{
    return gQuitting.load();
}

bool TebayAuctionsFetch::WaitForRunning(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Workers may be waiting for a hand-over to this thread. User input stays queued: a
        // click now would reach windows that are being torn down.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::unique_lock lock(gRunningMutex);
        if (gRunning == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        // Pumping events each round lets workers blocked in Report finish; the 10 ms wait bounds
        // how long a round sleeps without a notify.
        gRunEnded.wait_for(lock, std::chrono::milliseconds(10));
    }
}

int TebayAuctionsFetch::RunningCount()
{
    return gRunning.load();
}

void TebayAuctionsFetch::EndShutdown()
{
    // Clearing the flag lets Create start workers again.
    gQuitting = false;
}
