#include "untSearchResponse.h"

#include "untDateFunctions.h"
#include "untEndpoints.h"
#include "untHashesEncodings.h"
#include "untHttp.h"
#include "untLog.h"
#include "untSearchRequest.h"
#include "untStore.h"

#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

QString ErrorReportUrl(const QString& baseUrl, const QString& installationId,
                       const QString& errorCode)
{
    // The code comes from the network: encoded, so that "&" or "#" cannot change the address.
    return Endpoints::Address(baseUrl, Endpoints::kErrorReport) + QStringLiteral("?t=") +
           Base64Encode(installationId) + QStringLiteral("&c=") +
           QString::fromLatin1(QUrl::toPercentEncoding(errorCode));
}

namespace {
bool Stopping(const TAnswerContext& c)
{
    return c.stop && c.stop->load();
}

void ResultCountWarning(const TSearchAnswer& answer, const TAnswerContext& c)
{
    if (answer.totalItems && TotalItemsCount(*answer.totalItems) > Search::kEntryCount)
        c.steps->AskPopup(WarningMessage(c.alertName, *answer.totalItems, c.alertId));
}

// Inserts the new items and refreshes the known ones; false when the store did not take the run.
bool MergeKept(const std::vector<TSearchItem>& kept, const TAnswerContext& c)
{
    std::optional<TConnection::Transaction> transaction;
    try {
        transaction.emplace(*c.connection);
    } catch (const EDatabaseError& e) {
        // Each statement still runs whole; only the all-at-once visibility is lost.
        siMain.LogString("Transaction not started", QString::fromStdString(e.what()));
    }
    int found = 0;
    for (const TSearchItem& item : kept) {
        OpenQuery(c.query, Sql::kItemKnown, 2, {c.alertId, item.ebayId});
        const bool known = c.query->Active() && c.query->RecordCount() > 0;
        c.query->Close();
        if (known) {
            ExecQuery(c.query, Sql::kUpdateItem, 6,
                      {item.price, item.bidCount, QStringLiteral("seen"), c.token, c.alertId,
                       item.ebayId});
        } else {
            ExecQuery(c.query, Sql::kInsertItem, 15,
                      {c.alertId, item.picture, item.ebayId, item.startTime, item.localStart,
                       item.endTime, item.localEnd, item.title, item.itemUrl, item.price,
                       item.buyNowPrice, item.currency, item.bidCount, c.token,
                       QStringLiteral("new")});
        }
        ++found;
        siMain.LogInt("fndC", found);
    }
    if (transaction) {
        try {
            transaction->Commit();
        } catch (const EDatabaseError& e) {
            // Nothing of this run was stored, so the sweep must not run either.
            siMain.LogString("Merge not stored", QString::fromStdString(e.what()));
            return false;
        }
    }
    return true;
}
} // namespace

TAnswerOutcome ProcessSearchAnswer(const QString& answer, const TAnswerContext& c)
{
    if (IsServiceRefusal(answer)) {
        siMain.LogString("Search refused by the service", answer);
        return TAnswerOutcome::Refused;
    }
    if (answer.size() < 30)
        return TAnswerOutcome::TooShort;
    if (Stopping(c))
        return TAnswerOutcome::Stopped;

    siMain.LogString("eBay Response", answer);
    c.steps->SetStatus(QStringLiteral("Processing data..."));
    const TSearchAnswer parsed = ParseSearchAnswer(answer);
    siMain.LogString("responseTimestamp", parsed.timestamp);

    if (parsed.wellFormed && parsed.hasErrors) {
        c.steps->AskPopup(ErrorMessage(c.alertName, parsed.error, c.alertId));
        if (c.http && !Stopping(c))
            HttpGetText(ErrorReportUrl(c.serviceBaseUrl, c.installationId, parsed.error.ErrorCode),
                        *c.http);
        ResultCountWarning(parsed, c);
        return TAnswerOutcome::ApiErrors;
    }

    std::vector<TSearchItem> kept;
    QString problem = parsed.problem;
    if (problem.isEmpty()) {
        try {
            kept = KeepItems(parsed.items, parsed.timestamp, c.buyItNow, c.limitSeconds);
        } catch (const EConvertError& e) {
            problem = QString::fromStdString(e.what());
        }
    }
    if (!problem.isEmpty()) {
        siMain.LogString("Unreadable answer", problem);
        c.steps->AskPopup(UnreadableMessage(c.alertName, c.alertId));
        return TAnswerOutcome::Unreadable;
    }

    int newItems = 0;
    {
        TAlertMergeGuard guard(c.alertId, c.stop);
        if (!guard.Acquired() || Stopping(c))
            return TAnswerOutcome::Stopped;
        if (!MergeKept(kept, c))
            return TAnswerOutcome::NotStored;
        c.steps->SetStatus(QStringLiteral("Optimizing database..."));
        ExecQuery(c.query, Sql::kSweepItems, 2, {c.token, c.alertId});
        c.steps->SetStatus(QStringLiteral("Checking for new auctions..."));
        OpenQuery(c.query, Sql::kNewItems, 2, {QStringLiteral("new"), c.alertId});
        newItems = c.query->Active() ? c.query->RecordCount() : 0;
        c.query->Close();
    }
    if (newItems > 0) {
        c.steps->AskSound();
        c.steps->AskPopup(NewItemsMessage(c.alertName, newItems, c.alertId));
    }
    ResultCountWarning(parsed, c);
    return TAnswerOutcome::Merged;
}

namespace {
std::mutex gGuardMutex;
std::condition_variable gGuardFreed;
std::set<int> gMerging;
} // namespace

TAlertMergeGuard::TAlertMergeGuard(int alertId, const std::atomic<bool>* stop) : fAlertId(alertId)
{
    std::unique_lock lock(gGuardMutex);
    while (gMerging.count(alertId)) {
        if (stop && stop->load())
            return;
        gGuardFreed.wait_for(lock, std::chrono::milliseconds(100));
    }
    gMerging.insert(alertId);
    fAcquired = true;
}

TAlertMergeGuard::~TAlertMergeGuard()
{
    if (!fAcquired)
        return;
    {
        std::lock_guard lock(gGuardMutex);
        gMerging.erase(fAlertId);
    }
    gGuardFreed.notify_all();
}
