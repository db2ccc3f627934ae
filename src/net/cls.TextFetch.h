#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class THttpClient;

// One HttpGetText on a thread of its own, so that a window stays responsive while a slow or
// silent server answers. Each fetch has a client of its own, so the proxy settings of the
// moment apply. The result ("ERROR" on failure, as HttpGetText gives it) reaches `Fetched` on
// the receiver's thread.
class TTextFetch : public QThread
{
    Q_OBJECT

public:
    explicit TTextFetch(const QString& url);
    // Aborts a fetch under way and waits for its thread, which ends within about a second.
    ~TTextFetch() override;

    QString Url() const { return fUrl; }

signals:
    void Fetched(const QString& text);

protected:
    void run() override;

private:
    QString fUrl;
    std::unique_ptr<THttpClient> fClient;
    std::atomic<bool> fAbort{false};
};
