#pragma once

#include <QString>
#include <QThread>

#include <atomic>

class THttpClient;

// One HttpGetText on a thread of its own, so that a window stays responsive while a slow or
// silent server answers. The caller's client is used and must outlive the fetch; the result
// ("ERROR" on failure, as HttpGetText gives it) reaches `Fetched` on the receiver's thread.
class TTextFetch : public QThread
{
    Q_OBJECT

public:
    TTextFetch(const QString& url, THttpClient& client);
    // Aborts a fetch under way and waits for its thread, which ends within about a second.
    ~TTextFetch() override;

    QString Url() const { return fUrl; }

signals:
    void Fetched(const QString& text);

protected:
    void run() override;

private:
    QString fUrl;
    THttpClient& fClient;
    std::atomic<bool> fAbort{false};
};
