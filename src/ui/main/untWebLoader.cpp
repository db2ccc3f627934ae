/*
 * Runs GETs on a pool of kMaxParallel threads and hands each answer back to the loader's thread as
 * a queued call to Finish, which emits Loaded or Failed. Each Get copies the current limits into
 * its worker and ties the worker to the current TBatch, which the loader and its workers share.
 * CancelAll and the destructor close that batch under its mutex and set its abort flag, and
 * CancelAll then opens a fresh batch. Finish drops any report whose batch is no longer current, so
 * Pending counts only the live batch's fetches.
 */
#include "untWebLoader.h"

#include "untHttp.h"
#include "untProxySettings.h"

#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <mutex>

// The fetches started between two CancelAll calls. A worker reports to the loader only while
// holding the mutex and only while `receiver` is set, so a loader that is going away (it clears
// `receiver` under the same mutex) is never reached.
struct TWebLoader::TBatch
{
    std::mutex mutex;
    TWebLoader* receiver = nullptr;
    std::atomic<bool> abort{false};
};

struct TWebLoader::Impl
{
    QThreadPool pool;
    std::shared_ptr<TBatch> batch;
    qint64 maxBytes = kDefaultMaxBytes;
    int connectMs = kDefaultConnectTimeoutMs;
    int totalMs = kDefaultTotalTimeoutMs;
    // Get raises it and Finish lowers it. CancelAll resets it to zero, since no fetch of the old
    // batch will ever count it down.
    int pending = 0;
};

TWebLoader::TWebLoader(QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->pool.setMaxThreadCount(kMaxParallel);
    d->batch = std::make_shared<TBatch>();
    d->batch->receiver = this;
}

TWebLoader::~TWebLoader()
{
    {
        std::lock_guard lock(d->batch->mutex);
        d->batch->receiver = nullptr;
        // Workers still queued return at once on this flag, and running ones hand it to their
        // client.
        d->batch->abort = true;
    }
    // Queued workers are removed before they start, and running ones are waited for, so none is
    // still running when the pool and this object go away.
    d->pool.clear();
    d->pool.waitForDone();
}

void TWebLoader::SetMaxBytes(qint64 bytes)
{
    d->maxBytes = bytes;
}

void TWebLoader::SetTimeouts(int connectMs, int totalMs)
{
    d->connectMs = connectMs;
    d->totalMs = totalMs;
}

bool TWebLoader::IsFetchable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool TWebLoader::Get(const QUrl& url)
{
    if (!IsFetchable(url))
        return false;
    ++d->pending;
    // The worker captures the batch and the limits by value, so a later SetMaxBytes, SetTimeouts
    // or CancelAll does not change a fetch already started.
    const std::shared_ptr<TBatch> batch = d->batch;
    const qint64 maxBytes = d->maxBytes;
    const int connectMs = d->connectMs;
    const int totalMs = d->totalMs;
    d->pool.start(QRunnable::create([batch, url, maxBytes, connectMs, totalMs] {
        if (batch->abort)
            return;
        bool ok = false;
        QByteArray bytes;
        QString contentType;
        QString error;
        // The proxy is read when the worker runs, not when Get was called.
        const TProxySettings proxy = ProxySettings::Current();
        bool proxyOk = true;
        int proxyPort = 0;
        if (proxy.useProxy) {
            proxyPort = proxy.port.toInt(&proxyOk, 10);
            // An empty or non-numeric port fails toInt, so the fetch ends with this error and no
            // request is made.
            proxyOk = proxyOk && proxyPort >= 0 && proxyPort <= 65535;
        }
        if (!proxyOk) {
            error = QStringLiteral("the proxy port is not a number");
        } else {
            THttpClient client;
            client.SetAbortFlag(&batch->abort);
            client.SetConnectTimeout(connectMs);
            client.SetTotalTimeout(totalMs);
            client.SetMaxBodyBytes(maxBytes);
            if (proxy.useProxy)
                client.SetProxy(proxy.server, proxyPort);
            ok = client.Get(url.toString(QUrl::FullyEncoded), bytes, contentType, error);
        }
        // The lock is held until the call is posted, so the loader cannot clear receiver and be
        // destroyed between the check and the post.
        std::lock_guard lock(batch->mutex);
        if (!batch->receiver)
            return;
        TWebLoader* loader = batch->receiver;
        QMetaObject::invokeMethod(
            loader,
            [loader, batch, url, ok, bytes, contentType, error] {
                loader->Finish(batch, url, ok, bytes, contentType, error);
            },
            Qt::QueuedConnection);
    }));
    return true;
}

void TWebLoader::Finish(const std::shared_ptr<TBatch>& batch, const QUrl& url, bool ok,
                        const QByteArray& bytes, const QString& contentType, const QString& error)
{
    // A report posted just before CancelAll still arrives afterwards. Comparing batches keeps it
    // from emitting a signal or counting down pending, which CancelAll already reset.
    if (batch != d->batch)
        return; // cancelled after the worker reported
    --d->pending;
    if (ok)
        emit Loaded(url, bytes, contentType);
    else
        emit Failed(url, error);
}

void TWebLoader::CancelAll()
{
    {
        std::lock_guard lock(d->batch->mutex);
        d->batch->receiver = nullptr;
        d->batch->abort = true;
    }
    d->pool.clear();
    // The old batch's running workers are not waited for here. Their shared pointer keeps the old
    // batch alive, and they never report.
    d->batch = std::make_shared<TBatch>();
    d->batch->receiver = this;
    d->pending = 0;
}

int TWebLoader::Pending() const
{
    return d->pending;
}
