/*
 * Wraps one libcurl easy handle per client and turns a GET into text for callers. The constructor
 * fixes the options that hold for every request. Get sets the address, time-outs and callbacks on
 * each call and collects the body through WriteBody, which enforces the size cap, while Progress
 * polls the abort flag. HttpGetText applies the current proxy settings, tries Get twice, then
 * decodes the bytes by the declared charset and normalises line breaks and blanks.
 */
#include "untHttp.h"

#include "untLog.h"
#include "untProxySettings.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace {
// Read by each new client's Impl, so SetDefaultTimeouts affects clients created afterwards, not
// existing ones.
std::atomic<int> gDefaultConnectMs{THttpClient::kDefaultConnectTimeoutMs};
std::atomic<int> gDefaultTotalMs{THttpClient::kDefaultTotalTimeoutMs};

void GlobalInit()
{
    // curl_global_init is not thread-safe; fetches start on several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-call state handed to WriteBody; tooLarge lets Get tell a size failure from other errors.
struct TTransfer
{
    QByteArray* body;
    qint64 maxBytes;
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    // The body may reach exactly maxBytes: with a cap of 1000, 900 bytes held and a chunk of 200,
    // the total of 1100 exceeds the cap and the transfer stops.
    if (transfer->body->size() + static_cast<qint64>(n) > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0; // makes libcurl fail the transfer
    }
    transfer->body->append(data, static_cast<qsizetype>(n));
    return n;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* flag = static_cast<const std::atomic<bool>*>(user);
    // A non-zero return makes libcurl abort the transfer; with no flag set the transfer always
    // continues.
    return flag && flag->load(std::memory_order_relaxed) ? 1 : 0;
}
} // namespace

struct THttpClient::Impl
{
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    int connectMs = gDefaultConnectMs.load();
    int totalMs = gDefaultTotalMs.load();
    qint64 maxBodyBytes = kMaxBodyBytes;
    const std::atomic<bool>* abortFlag = nullptr;
    bool hasProxy = false;
    QByteArray proxyHost;
};

THttpClient::THttpClient() : d(std::make_unique<Impl>())
{
    GlobalInit();
    d->handle = curl_easy_init();
    // The header list is built before the handle check and is freed in the destructor either way;
    // without a handle every Get fails.
    d->headers = curl_slist_append(d->headers, "Accept: text/html, */*");
    if (!d->handle)
        return;
    curl_easy_setopt(d->handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(d->handle, CURLOPT_HTTPHEADER, d->headers);
    curl_easy_setopt(d->handle, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    // Requests and redirects stay on HTTP or HTTPS with at most 15 hops, and FAILONERROR turns a
    // status of 400 or more into a failure.
    curl_easy_setopt(d->handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(d->handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(d->handle, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(d->handle, CURLOPT_FAILONERROR, 1L);
    // Any encoding libcurl can decode: a search answer shrinks from about 74 KB to 10 KB gzipped.
    // The size cap applies to the decoded body (WriteBody).
    curl_easy_setopt(d->handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(d->handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
    curl_easy_setopt(d->handle, CURLOPT_XFERINFOFUNCTION, &Progress);
    // Enables the Progress callback, which carries the abort check.
    curl_easy_setopt(d->handle, CURLOPT_NOPROGRESS, 0L);
    // Only the program's own proxy settings count, not the environment's.
    curl_easy_setopt(d->handle, CURLOPT_PROXY, "");
}

THttpClient::~THttpClient()
{
    if (d->handle)
        curl_easy_cleanup(d->handle);
    curl_slist_free_all(d->headers);
}

void THttpClient::SetConnectTimeout(int ms)
{
    d->connectMs = ms;
}

void THttpClient::SetTotalTimeout(int ms)
{
    d->totalMs = ms;
}

void THttpClient::SetMaxBodyBytes(qint64 bytes)
{
    // Clamped to 0..kMaxBodyBytes: 100 MB becomes 16 MiB, and a negative value becomes 0. The
    // announced-size limit on the handle is updated too.
    d->maxBodyBytes = std::clamp<qint64>(bytes, 0, kMaxBodyBytes);
    if (d->handle)
        curl_easy_setopt(d->handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(d->maxBodyBytes));
}

void THttpClient::SetAbortFlag(const std::atomic<bool>* flag)
{
    d->abortFlag = flag;
}

void THttpClient::SetProxy(const QString& host, int port)
{
    if (!d->handle)
        return;
    d->proxyHost = host.toUtf8();
    curl_easy_setopt(d->handle, CURLOPT_PROXY, d->proxyHost.constData());
    curl_easy_setopt(d->handle, CURLOPT_PROXYPORT, static_cast<long>(port));
    d->hasProxy = true;
}

bool THttpClient::HasProxy() const
{
    return d->hasProxy;
}

void THttpClient::SetDefaultTimeouts(int connectMs, int totalMs)
{
    gDefaultConnectMs = connectMs;
    gDefaultTotalMs = totalMs;
}

bool THttpClient::Get(const QString& url, QByteArray& body, QString& contentType, QString& error)
{
    // Outputs are emptied first, so a failure never leaves earlier data in them.
    body.clear();
    contentType.clear();
    if (!d->handle) {
        error = QStringLiteral("no HTTP client");
        return false;
    }
    const QByteArray address = url.toUtf8();
    TTransfer transfer{&body, d->maxBodyBytes};
    curl_easy_setopt(d->handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(d->handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(d->handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(d->handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d->connectMs));
    curl_easy_setopt(d->handle, CURLOPT_TIMEOUT_MS, static_cast<long>(d->totalMs));
    curl_easy_setopt(d->handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(d->handle, CURLOPT_WRITEDATA, &transfer);
    // Read at each call, so a flag set after construction still applies.
    curl_easy_setopt(d->handle, CURLOPT_XFERINFODATA, d->abortFlag);
    const CURLcode code = curl_easy_perform(d->handle);
    // `transfer` is a local variable, so the handle must not keep pointing at it.
    curl_easy_setopt(d->handle, CURLOPT_WRITEDATA, nullptr);
    if (code != CURLE_OK) {
        error = transfer.tooLarge ? QStringLiteral("answer larger than the limit")
                                  : QString::fromUtf8(curl_easy_strerror(code));
        body.clear();
        return false;
    }
    const char* type = nullptr;
    // The server may send no content type, which then stays empty.
    if (curl_easy_getinfo(d->handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        contentType = QString::fromLatin1(type);
    return true;
}

// Example: "\r\n a\rb\n", then a NUL and "x", is cut at the NUL; its line breaks become CR LF and
// the ends are trimmed, giving "a\r\nb". The reserve leaves room for lone CRs and LFs, each of
// which grows by one character.
QString NormaliseBody(const QString& body)
{
    qsizetype n = body.indexOf(QChar(0));
    if (n < 0)
        n = body.size();
    QString text;
    text.reserve(n + n / 32 + 2);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = body.at(i);
        if (c == u'\r') {
            text += QStringLiteral("\r\n");
            if (i + 1 < n && body.at(i + 1) == u'\n')
                ++i;
        } else if (c == u'\n') {
            text += QStringLiteral("\r\n");
        } else {
            text += c;
        }
    }
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from).unicode() <= 32)
        ++from;
    while (to > from && text.at(to - 1).unicode() <= 32)
        --to;
    return text.mid(from, to - from);
}

QString DecodeBody(const QByteArray& body, const QString& contentType)
{
    const qsizetype at = contentType.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        // Reads from the 8 characters of "charset=" up to the next ';': text/html;
        // Charset="ISO-8859-1" gives iso-8859-1 and so Latin-1. Any other charset decodes as
        // UTF-8.
        QString charset = contentType.mid(at + 8).section(QLatin1Char(';'), 0, 0).trimmed();
        charset.remove(QLatin1Char('"'));
        charset = charset.toLower();
        if (charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1") ||
            charset == QLatin1String("us-ascii"))
            return QString::fromLatin1(body);
    }
    return QString::fromUtf8(body);
}

void HttpGetText(const QString& url, THttpClient& client, QString& result)
{
    // Settings are read at each call; once a client has a proxy, it keeps it even after the
    // setting is turned off.
    const TProxySettings proxy = ProxySettings::Current();
    if (proxy.useProxy) {
        bool ok = false;
        const int port = proxy.port.toInt(&ok, 10);
        // A port outside 0..65535, or one that is not a base-10 number, answers ERROR without any
        // request.
        if (!ok || port < 0 || port > 65535) {
            siMain.LogString("Proxy port is not a number", proxy.port);
            result = QStringLiteral("ERROR");
            return;
        }
        client.SetProxy(proxy.server, port);
    }

    QByteArray body;
    QString contentType;
    QString error;
    bool ok = client.Get(url, body, contentType, error);
    // A second attempt follows any failure at once, with no pause.
    if (!ok)
        ok = client.Get(url, body, contentType, error);
    if (!ok) {
        siMain.LogString("HTTP attempt failed", error);
        siMain.LogScreenshot("idHttp Error");
        result = QStringLiteral("ERROR");
        return;
    }
    result = NormaliseBody(DecodeBody(body, contentType));
    // A body of nothing but blanks counts as a failure.
    if (result.isEmpty())
        result = QStringLiteral("ERROR");
}

QString HttpGetText(const QString& url, THttpClient& client)
{
    QString result;
    HttpGetText(url, client, result);
    return result;
}
