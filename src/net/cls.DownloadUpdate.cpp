/*
 * Downloads the installer on its own thread with libcurl, checks it and starts it. The constructor
 * tests that the target file can be written and arranges for the object to delete itself once the
 * thread finishes. run calls Transfer, which streams the body into the file through
 * TDownloadTransfer's callbacks. It then verifies the file and, if it passes, writes the marker
 * file and calls StartInstaller. fState is shared with the user-interface thread: AbortDownload
 * moves it from Downloading to Aborted and run moves it to Installing, each by compare-exchange,
 * so only one wins. Results go out as signals, with FinishDownload emitted at the end of every
 * run.
 */
#include "cls.DownloadUpdate.h"

#include "untCode.h"
#include "untLog.h"
#include "untProxySettings.h"

#include <QFile>
#include <QProcess>

#include <curl/curl.h>

#include <cmath>
#include <mutex>

namespace {
// Copied into each worker at construction, so SetReadTimeoutForTests affects only workers made
// after the call.
std::atomic<int> gReadTimeoutMs{TDownloadUpdate::kReadTimeoutMs};
} // namespace

// Replaceable hook; by default it starts the installer as a detached process.
std::function<bool(const QString&)> TDownloadUpdate::StartInstaller =
    &TDownloadUpdate::DefaultStartInstaller;

// What libcurl's callbacks need during one transfer.
struct TDownloadTransfer
{
    TDownloadUpdate* owner;
    QFile* file;
    CURL* handle;
    // Set once the body of a 2xx answer starts, by Header on its closing blank line or by Write on
    // the first data. Until then no progress is reported.
    bool begun = false;
    bool writeFailed = false;

    static size_t Write(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<TDownloadTransfer*>(user);
        // Returning fewer bytes than size*count makes libcurl stop with a write error. writeFailed
        // lets Transfer tell that case apart.
        const qint64 n = static_cast<qint64>(size * count);
        if (!t->begun)
            t->Begin();
        if (t->file->write(data, n) != n) {
            t->writeFailed = true;
            return 0; // disk full or gone: the transfer fails
        }
        return static_cast<size_t>(n);
    }

    // A blank line ends a response's headers; the answer that carries the body (not a
    // redirect) announces the size.
    static size_t Header(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<TDownloadTransfer*>(user);
        const size_t n = size * count;
        // A header line of just "\r\n" (2 bytes) or "\n" (1 byte) ends one response. A 3xx
        // redirect reaches it too but fails the status test, so the size comes from the final
        // answer.
        if (!t->begun && (n == 2 || n == 1) && (data[0] == '\r' || data[0] == '\n')) {
            long status = 0;
            curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 && status < 300)
                t->Begin();
        }
        return n;
    }

    static int Progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
    {
        auto* t = static_cast<TDownloadTransfer*>(user);
        // A non-zero return makes libcurl abort, so an abort request is noticed at the next
        // progress call even while no data flows.
        if (t->owner->fState.load() == TDownloadUpdate::Aborted)
            return 1;
        if (t->begun && now > 0)
            t->owner->Work(static_cast<qint64>(now));
        return 0;
    }

    void Begin()
    {
        begun = true;
        curl_off_t total = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // libcurl gives -1 without a Content-Length. The total then becomes 0, and Work reports no
        // percentages, leaving "0".
        owner->WorkBegin(total > 0 ? static_cast<qint64>(total) : 0);
    }
};

TDownloadUpdate::TDownloadUpdate(const QString& url, const QString& fileName,
                                 const QString& markerFile, const TExpected& expected)
    : fURL(url), fFileName(fileName), fMarkerFile(markerFile), fExpected(expected),
      fReadTimeoutMs(gReadTimeoutMs.load())
{
    siMain.EnterMethod("Creating Download Thread");
    siMain.LogString("s1_", url);
    siMain.LogString("s2_", fileName);
    QFile file(fileName);
    // Creates or truncates the file now, so a path that cannot be written is known before the
    // thread starts. Transfer refuses to run if this failed.
    fFileCreated = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The object deletes itself after its thread ends, so any pointer kept to it must be guarded,
    // as with QPointer.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    siMain.LeaveMethod("Creating Download Thread");
}

TDownloadUpdate::~TDownloadUpdate()
{
    AbortDownload();
    // Waits for run to return, so the object is not destroyed while its thread still uses it.
    wait();
}

void TDownloadUpdate::AbortDownload()
{
    int expected = Downloading;
    // Only a running download can be aborted; once Installing or already Aborted, the call changes
    // nothing and logs nothing.
    if (fState.compare_exchange_strong(expected, Aborted))
        siMain.LogMessage("Check Updates -> ABORT called");
}

bool TDownloadUpdate::DefaultStartInstaller(const QString& file)
{
#ifdef Q_OS_WIN
    return QProcess::startDetached(file, {});
#else
    // The Linux installer is a self-extracting shell archive; running it through the shell
    // needs no execute permission, so a data folder mounted noexec does not stop it.
    return QProcess::startDetached(QStringLiteral("/bin/sh"), {file});
#endif
}

void TDownloadUpdate::SetReadTimeoutForTests(int ms)
{
    gReadTimeoutMs = ms;
}

void TDownloadUpdate::WorkBegin(qint64 total)
{
    siMain.LogInt64("AWorkMax", total);
    fWorkMax = total;
    fPercent = QStringLiteral("0");
    emit ShowProgress(fWorkMax, fPercent);
}

void TDownloadUpdate::Work(qint64 count)
{
    // A total of 0 means unknown and is skipped, which also avoids dividing by zero. Otherwise
    // 512,000 of 1,024,000 bytes gives "50"; 5 of 1,000 is 0.5 and gives "0", while 15 of 1,000
    // gives "2".
    if (count == 0 || fWorkMax == 0)
        return;
    // Halves go to the even neighbour (the default rounding mode).
    const QString percent = QString::number(
        static_cast<qint64>(std::nearbyint(static_cast<double>(count) / fWorkMax * 100.0)));
    // libcurl reports many times a second; only a change is worth the window's time.
    if (percent == fPercent)
        return;
    fPercent = percent;
    siMain.LogString("sPerc", fPercent);
    emit ShowProgress(fWorkMax, fPercent);
}

bool TDownloadUpdate::Transfer(QString& error)
{
    static std::once_flag once;
    // libcurl's global setup runs once per process, on the first transfer.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    QFile file(fFileName);
    // The file is reopened with truncation, so each transfer starts from an empty file.
    if (!fFileCreated || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot write ") + fFileName;
        return false;
    }
    CURL* handle = curl_easy_init();
    if (!handle) {
        error = QStringLiteral("no HTTP client");
        return false;
    }
    const TProxySettings proxy = ProxySettings::Current();
    QByteArray proxyHost;
    if (proxy.useProxy) {
        bool ok = false;
        const int port = proxy.port.toInt(&ok, 10);
        // The port must parse as a decimal from 0 to 65535. For example, "8080" passes, while
        // "80a" or "70000" fails before any connection is made.
        if (!ok || port < 0 || port > 65535) {
            curl_easy_cleanup(handle);
            error = QStringLiteral("proxy port is not a number: ") + proxy.port;
            return false;
        }
        proxyHost = proxy.server.toUtf8();
        curl_easy_setopt(handle, CURLOPT_PROXY, proxyHost.constData());
        curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(port));
    } else {
        curl_easy_setopt(handle, CURLOPT_PROXY, ""); // not the environment's
    }

    const QByteArray address = fURL.toUtf8();
    // Milliseconds become whole seconds, at least 1: 500 ms gives 1 s, and 30000 ms gives 30 s.
    const long timeoutS = std::max(1, fReadTimeoutMs / 1000);
    TDownloadTransfer transfer{this, &file, handle};
    curl_slist* headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 15L);
    // HTTP answers of 400 and above end as errors instead of being written out as the installer.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    // A read time-out, not a limit on the whole transfer: a slow line may take as long as it
    // needs, a silent one fails.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeoutS);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeoutS);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TDownloadTransfer::Write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &TDownloadTransfer::Header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TDownloadTransfer::Progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    // libcurl leaves progress callbacks off by default; they must be on for aborting and
    // percentages to work.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
    // Flushed after perform, so a failed write of buffered data still makes the transfer fail.
    const bool flushed = file.flush();
    file.close();

    if (code != CURLE_OK) {
        // Abort is checked first, because an abort from Progress also makes perform fail.
        if (fState.load() == Aborted)
            error = QStringLiteral("aborted");
        else if (transfer.writeFailed)
            error = QStringLiteral("cannot write ") + fFileName + QStringLiteral(": ") +
                    file.errorString();
        else
            error = QString::fromUtf8(curl_easy_strerror(code));
        return false;
    }
    if (!flushed) {
        error = QStringLiteral("cannot write ") + fFileName;
        return false;
    }
    return true;
}

void TDownloadUpdate::run()
{
    siMain.EnterMethod("Download Thread Execute");
    QString error;
    bool succeeded = false;
    // An abort that arrives after perform succeeded still counts as a failure.
    if (!Transfer(error) || fState.load() == Aborted) {
        siMain.LogMessage("Downloaded FAILED");
        siMain.LogString("IdHttp error", error.isEmpty() ? QStringLiteral("aborted") : error);
        emit ReportError();
    } else {
        siMain.LogMessage("Downloaded OK");
        const Updates::TVerifyResult verified =
            Updates::VerifyRelease(fFileName, fExpected.version, Updates::Platform(),
                                   fExpected.proof, fExpected.publicKey);
        int downloading = Downloading;
        // An unverified file is deleted rather than left in the temp folder.
        if (verified != Updates::TVerifyResult::Verified) {
            siMain.LogInt("Update not verified", static_cast<qint32>(verified));
            QFile::remove(fFileName);
            emit NotVerified(Updates::kNotSignedMessage);
        } else if (!fState.compare_exchange_strong(downloading, Installing)) {
            // Aborted between the transfer and the start: nothing is started.
            siMain.LogMessage("Downloaded FAILED");
            emit ReportError();
        } else {
            // The marker goes first, so the next start knows it follows an update whatever
            // the installer does.
            SaveTextToFile(fMarkerFile, QString());
            // StartInstaller returns whether the process started. Only then is succeeded set, and
            // that value is what makes the window end the program.
            if (StartInstaller(fFileName)) {
                succeeded = true;
            } else {
                siMain.LogMessage("Installer did not start");
                // With no installer running, the marker is removed again, so the next start does
                // not treat itself as following an update.
                QFile::remove(fMarkerFile);
                emit InstallerNotStarted();
            }
        }
    }
    siMain.LeaveMethod("Download Thread Execute");
    // Emitted on every path, after any error signal, so the window always learns that the run is
    // over.
    emit FinishDownload(succeeded);
}
