#pragma once

#include "untUpdates.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Downloads the new installer on a thread of its own, verifies it, writes the "update" marker
// and starts it. Its own libcurl client: no limit on the size (beyond the disk) or on the whole
// transfer, but a transfer that receives nothing for 30 s fails. Reports reach the receivers of
// its signals on their thread, in order, without the worker waiting for them; the object deletes
// itself once the run is over.
class TDownloadUpdate : public QThread
{
    Q_OBJECT

public:
    // What the download must turn out to be: the offered version and the reply's proof for this
    // platform, checked with `publicKey`.
    struct TExpected
    {
        QString version;
        Updates::TReleaseProof proof;
        QString publicKey;
    };

    static constexpr int kReadTimeoutMs = 30000;

    // On the user-interface thread. Creates (or empties) `fileName`; connect the signals, then
    // call start().
    TDownloadUpdate(const QString& url, const QString& fileName, const QString& markerFile,
                    const TExpected& expected);
    ~TDownloadUpdate() override;

    // On the user-interface thread: the transfer fails soon after, and nothing is started. Once
    // the verified installer is being started, an abort comes too late and is ignored.
    void AbortDownload();

    // Starts the installer; true when it started. Replaceable so that a test can see what would
    // be started without starting it.
    static std::function<bool(const QString& file)> StartInstaller;
    static bool DefaultStartInstaller(const QString& file);

    // The read time-out of new downloads; tests shorten it.
    static void SetReadTimeoutForTests(int ms);

signals:
    // The announced size in bytes (0 when unknown) and the percent done as decimal text.
    void ShowProgress(qint64 workMax, const QString& percent);
    // The transfer failed or was aborted.
    void ReportError();
    // The file arrived but is not the maker's; it has been deleted.
    void NotVerified(const QString& message);
    // The installer could not be started; the marker has been removed.
    void InstallerNotStarted();
    // Always last. `succeeded`: the installer was started and the program should end.
    void FinishDownload(bool succeeded);

protected:
    void run() override;

private:
    friend struct TDownloadTransfer;
    enum TState
    {
        Downloading,
        Aborted,
        Installing
    };

    bool Transfer(QString& error);
    void WorkBegin(qint64 total);
    void Work(qint64 count);

    QString fURL;
    QString fFileName;
    QString fMarkerFile;
    TExpected fExpected;
    std::atomic<int> fState{Downloading};
    qint64 fWorkMax = 0;
    QString fPercent;
    bool fFileCreated = false;
    int fReadTimeoutMs;
};
