#pragma once

#include "untSearchAnswer.h"
#include "untSearchMessages.h"

#include <QString>

#include <atomic>

class TConnection;
class THttpClient;
class TQuery;

QString ErrorReportUrl(const QString& baseUrl, const QString& installationId,
                       const QString& errorCode);

// What a run shows while its answer is processed; the worker hands each to the user-interface
// thread.
class TSearchSteps
{
public:
    virtual ~TSearchSteps() = default;
    virtual void SetStatus(const QString& text) = 0;
    virtual void AskPopup(const QString& message) = 0;
    virtual void AskSound() = 0;
};

struct TAnswerContext
{
    TConnection* connection = nullptr;
    TQuery* query = nullptr;
    int alertId = 0;
    QString alertName;
    QString token;
    bool buyItNow = false;
    int limitSeconds = 0;
    THttpClient* http = nullptr; // for the error report; none: no report
    QString serviceBaseUrl;
    QString installationId;
    const std::atomic<bool>* stop = nullptr; // set when the program quits
    TSearchSteps* steps = nullptr;
};

enum class TAnswerOutcome
{
    Refused,    // "Error: #n": the service refused the request; shown, nothing stored changed
    TooShort,   // fewer than 30 characters, "ERROR" included
    Unreadable, // not an answer we can read; nothing stored changed
    ApiErrors,  // eBay's errors shown and reported
    Merged,
    NotStored, // the store could not take the merge (busy, full, read-only); shown, nothing
               // stored changed
    Stopped,   // the program quits; nothing stored changed
    AlertGone, // the alert was deleted while its search ran; nothing stored, nothing shown
};

// Everything after the fetch: the first checks, then the merge with its sweep and new-items
// announcement or the error path, then the result-count warning.
TAnswerOutcome ProcessSearchAnswer(const QString& answer, const TAnswerContext& context);

// Runs of one alert merge one after the other: a second run waits until the first has counted
// its new items. The wait ends early when `stop` turns true (then Acquired() is false).
class TAlertMergeGuard
{
public:
    TAlertMergeGuard(int alertId, const std::atomic<bool>* stop);
    ~TAlertMergeGuard();
    TAlertMergeGuard(const TAlertMergeGuard&) = delete;
    TAlertMergeGuard& operator=(const TAlertMergeGuard&) = delete;
    bool Acquired() const { return fAcquired; }

private:
    int fAlertId;
    bool fAcquired = false;
};
