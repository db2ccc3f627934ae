#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

// Fetches http(s) addresses in the background (pictures of the results page, small web pages)
// and hands the bytes back on the loader's own thread. Honours the program's proxy settings as
// every other fetch does. Answers are size-capped and time-limited; nothing but http and https is
// ever fetched, redirects included. Destroying the loader drops every fetch under way; it waits
// at most about a second for running transfers to stop.
class TWebLoader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultMaxBytes = 2 * 1024 * 1024;
    static constexpr int kDefaultConnectTimeoutMs = 10000;
    static constexpr int kDefaultTotalTimeoutMs = 20000;
    // Fetches that run at the same time; the others wait their turn.
    static constexpr int kMaxParallel = 4;

    explicit TWebLoader(QObject* parent = nullptr);
    ~TWebLoader() override;

    // For the fetches started after the call.
    void SetMaxBytes(qint64 bytes);
    void SetTimeouts(int connectMs, int totalMs);

    // Starts one GET. False, and nothing fetched, when the address is not http(s) with a host.
    bool Get(const QUrl& url);
    // Drops every fetch under way or waiting: none of them reports.
    void CancelAll();
    // Fetches started and not yet reported.
    int Pending() const;

    static bool IsFetchable(const QUrl& url);

signals:
    void Loaded(const QUrl& url, const QByteArray& bytes, const QString& contentType);
    void Failed(const QUrl& url, const QString& error);

private:
    struct TBatch;
    void Finish(const std::shared_ptr<TBatch>& batch, const QUrl& url, bool ok,
                const QByteArray& bytes, const QString& contentType, const QString& error);

    struct Impl;
    std::unique_ptr<Impl> d;
};
