#include "untSearchResponse.h"

#include "untDateFunctions.h"
#include "untEndpoints.h"
#include "untHashesEncodings.h"
#include "untHttp.h"
#include "untLog.h"
#include "untSearchRequest.h"
#include "untStore.h"

#include <QSet>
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

struct TMergeResult
{
    bool stored = false;
    bool alertGone = false; // deleted while its search ran: nothing stored
    int newItems = 0;
    int errorCode = 0; // why nothing was stored
    QString error;
};

// A statement the store refused (a value too long for its column) costs that item only; a
// store that cannot work (busy, read-only, disk full) ends the merge with nothing stored.
void ThrowIfStoreFailed(const TQuery& query)
{
    if (IsStoreFailure(query.LastErrorCode()))
        throw EDatabaseError(query.LastError().toStdString(), query.LastErrorCode());
}

// The whole merge in one transaction: inserts and refreshes, the sweep, the count of new items.
// It stores all of that or nothing.
TMergeResult MergeKept(const std::vector<TSearchItem>& kept, const TAnswerContext& c)
{
    TMergeResult result;
    // Declared first, so that its entries are written after COMMIT or ROLLBACK.
    TDeferredFailureLog failures;
    try {
        TConnection::Transaction transaction(*c.connection);
        // Items of an alert deleted while its search ran would stay in the store for good.
        OpenQuery(c.query, Sql::kAlertById, 1, {c.alertId});
        ThrowIfStoreFailed(*c.query);
        result.alertGone = !c.query->Active() || c.query->RecordCount() == 0;
        c.query->Close();
        if (result.alertGone)
            return result;
        // The same id twice in one answer: the second one finds the row this run inserted,
        // which stays new.
        QSet<QString> inserted;
        int found = 0;
        for (const TSearchItem& item : kept) {
            OpenQuery(c.query, Sql::kItemKnown, 2, {c.alertId, item.ebayId});
            ThrowIfStoreFailed(*c.query);
            const bool known = c.query->Active() && c.query->RecordCount() > 0;
            c.query->Close();
            if (known) {
                const bool insertedNow = inserted.contains(item.ebayId);
                ExecQuery(c.query, Sql::kUpdateItem, 6,
                          {item.price, item.bidCount,
                           insertedNow ? QStringLiteral("new") : QStringLiteral("seen"), c.token,
                           c.alertId, item.ebayId});
            } else {
                ExecQuery(c.query, Sql::kInsertItem, 15,
                          {c.alertId, item.picture, item.ebayId, item.startTime, item.localStart,
                           item.endTime, item.localEnd, item.title, item.itemUrl, item.price,
                           item.buyNowPrice, item.currency, item.bidCount, c.token,
                           QStringLiteral("new")});
                if (c.query->LastErrorCode() == 0)
                    inserted.insert(item.ebayId);
            }
            ThrowIfStoreFailed(*c.query);
            ++found;
            siMain.WatchInt("fndC", found);
        }
        ExecQuery(c.query, Sql::kSweepItems, 2, {c.token, c.alertId});
        ThrowIfStoreFailed(*c.query);
        OpenQuery(c.query, Sql::kNewItems, 2, {QStringLiteral("new"), c.alertId});
        ThrowIfStoreFailed(*c.query);
        result.newItems = c.query->Active() ? c.query->RecordCount() : 0;
        c.query->Close();
        transaction.Commit();
        result.stored = true;
    } catch (const EDatabaseError& e) {
        c.query->Close();
        result.errorCode = e.Code();
        result.error = QString::fromUtf8(e.what());
        result.newItems = 0;
    }
    return result;
}
} // namespace

TAnswerOutcome ProcessSearchAnswer(const QString& answer, const TAnswerContext& c)
{
    if (IsServiceRefusal(answer)) {
        siMain.LogString("Search refused by the service", answer);
        c.steps->AskPopup(RefusedMessage(c.alertName, RefusalReason(answer), c.alertId));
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

    TMergeResult merged;
    {
        TAlertMergeGuard guard(c.alertId, c.stop);
        if (!guard.Acquired() || Stopping(c))
            return TAnswerOutcome::Stopped;
        merged = MergeKept(kept, c);
    }
    if (merged.alertGone) {
        siMain.LogInt("Alert deleted during its search", c.alertId);
        return TAnswerOutcome::AlertGone;
    }
    if (!merged.stored) {
        siMain.LogString("Merge not stored", merged.error);
        c.steps->AskPopup(
            NotStoredMessage(c.alertName, StoreFailureReason(merged.errorCode), c.alertId));
        return TAnswerOutcome::NotStored;
    }
    // The statuses of the sweep and the count come after the commit: a report waits for the
    // user-interface thread, and the write lock is never held across such a wait.
    c.steps->SetStatus(QStringLiteral("Optimizing database..."));
    c.steps->SetStatus(QStringLiteral("Checking for new auctions..."));
    const int newItems = merged.newItems;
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
