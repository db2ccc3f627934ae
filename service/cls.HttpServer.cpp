/*
 * Serves HTTP/1.1 over Boost.Asio with a fixed set of routes. Each I/O thread runs its own
 * io_context, and the acceptor on the first one hands each new socket to the next context in turn,
 * where its TConnection then lives alone. A connection loops through WaitForRequest, ReadMore and
 * Parse, and checks the header once. Dispatch then picks a route and runs its handler inline or on
 * the worker pool, and Answer writes the head with a body from memory or by sendfile. Afterwards
 * the connection either waits for the next request or half-closes and drains, with one timer whose
 * meaning depends on fPhase.
 */
#include "cls.HttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// What a lingering close reads and drops at most, so that the client sees the answer instead of
// a reset while it is still sending.
constexpr std::uint64_t kDrainBytes = 8 * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainChunk = 64 * 1024;

bool IEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Prefix routes store the path without its trailing '*'. POST routes answer only POST, and the
// others answer GET and HEAD. Blocking handlers run on the worker pool; quick, when set, is tried
// first on the I/O thread.
struct TRoute
{
    std::string path;
    bool prefix = false;
    bool post = false;
    THttpServer::THandler handler;
    bool blocking = false;
    THttpServer::TQuickHandler quick;

    bool Matches(std::string_view p) const
    {
        return prefix ? p.substr(0, path.size()) == path : p == path;
    }
};

// The method and target of a request whose header could not be read whole, for the log.
void FirstLine(std::string_view data, std::string& method, std::string& target)
{
    const std::size_t sp = data.find(' ');
    // A first word longer than 32 characters, or no space at all, leaves method and target empty;
    // the target is taken from at most 1024 characters.
    if (sp == std::string_view::npos || sp > 32)
        return;
    method = std::string(data.substr(0, sp));
    std::string_view rest = data.substr(sp + 1, 1024);
    const std::size_t end = rest.find_first_of(" \r\n");
    target = std::string(rest.substr(0, end));
}

} // namespace

std::string_view THttpRequest::Path() const
{
    // "/find?q=lamp#top" gives "/find"; a target without ? or # is returned whole.
    std::string_view t = target;
    return t.substr(0, t.find_first_of("?#"));
}

std::string THttpRequest::Header(std::string_view name) const
{
    // The first header of that name wins; an absent header and an empty one both give an empty
    // string.
    for (const auto& [k, v] : headers)
        if (IEquals(k, name))
            return v;
    return {};
}

void THttpResponse::SetContent(std::string text, std::string type)
{
    body = std::make_shared<const std::string>(std::move(text));
    contentType = std::move(type);
}

void THttpResponse::SetShared(std::shared_ptr<const std::string> text, std::string type)
{
    body = std::move(text);
    contentType = std::move(type);
}

void THttpResponse::SetHeader(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
}

void THttpResponse::SetFile(std::shared_ptr<const THttpFile> f, std::string type)
{
    fileOffset = 0;
    // Always the whole file from offset 0. A null file gives length 0 and leaves file null, so
    // ContentLength falls back to the body.
    fileLength = f ? f->Size() : 0;
    file = std::move(f);
    contentType = std::move(type);
}

std::uint64_t THttpResponse::ContentLength() const
{
    if (file)
        return fileLength;
    return body ? body->size() : 0;
}

std::shared_ptr<const THttpFile> THttpFile::Open(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st
    {
    };
    // Only regular files are served, since fstat's size becomes the Content-Length and the bound
    // for sendfile; a failed fstat is reported as "not a regular file".
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = fd < 0 ? std::strerror(errno) : "not a regular file";
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const THttpFile>(
        new THttpFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

std::shared_ptr<const THttpFile> THttpFile::InMemory(std::string_view data)
{
    // An anonymous in-memory file, so that generated text can take the same sendfile path as a
    // file on disk.
    const int fd = ::memfd_create("bidlark-answer", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // A partial write continues from where it stopped and EINTR retries; any other error or a
        // zero-byte write closes the descriptor and returns null.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return nullptr;
        }
        done += static_cast<std::size_t>(n);
    }
    // The descriptor's own offset is left at the end, but SendFile passes an explicit offset,
    // which sendfile neither reads nor moves.
    return std::shared_ptr<const THttpFile>(new THttpFile(fd, data.size()));
}

// The descriptor stays open until the last shared pointer to it is gone, including one held by a
// response still being sent.
THttpFile::~THttpFile()
{
    ::close(fFd);
}

const char* HttpReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

struct THttpServer::Impl
{
    explicit Impl(THttpLimits l) : limits(l) {}

    THttpLimits limits;
    // Live connections: raised in Accept, lowered in each TConnection's destructor, and compared
    // with maxConnections.
    std::atomic<std::size_t> connections{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> running{false};

    std::vector<TRoute> routes;
    THandler notFound;
    std::function<void(EHttpRefusal, THttpResponse&)> refusal;
    THandler internalError;
    std::function<void(const THttpLogEntry&)> logger;
    std::string trustedProxy;

    // Each I/O thread runs its own context, so a connection's handlers never run at the same
    // time and need no strand. The acceptor lives on the first.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // Round-robin counter used only by Accept, which always runs on the first context.
    std::size_t nextContext = 0;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptPause;
    // After the contexts: jobs still queued hold connections, which must go first.
    std::unique_ptr<asio::thread_pool> workers;

    // Routes are tried in registration order, and the first that matches both path and method
    // wins. pathKnown tells the caller that some route had the path, so the answer is 405 rather
    // than 404.
    const TRoute* Find(std::string_view method, std::string_view path, bool& pathKnown) const
    {
        const bool get = method == "GET" || method == "HEAD";
        const bool post = method == "POST";
        pathKnown = false;
        for (const TRoute& r : routes) {
            if (!r.Matches(path))
                continue;
            pathKnown = true;
            if ((r.post && post) || (!r.post && get))
                return &r;
        }
        return nullptr;
    }

    void Accept();
    void Log(const THttpLogEntry& entry) const
    {
        if (logger)
            logger(entry);
    }
};

namespace {

// Shared pointers captured in the pending handlers own the connection. It lives while any read,
// write, timer wait or worker job is outstanding, and its destructor gives back the connection
// slot.
class TConnection : public std::enable_shared_from_this<TConnection>
{
public:
    // The buffer's maximum is one whole request at the limits plus 64 KiB, which leaves room for
    // the start of a pipelined next request.
    TConnection(THttpServer::Impl& server, tcp::socket socket)
        : fServer(server), fSocket(std::move(socket)), fTimer(fSocket.get_executor()),
          fBuffer(server.limits.requestLine + server.limits.headerBytes + server.limits.bodyBytes +
                  64 * 1024)
    {
        boost::system::error_code ec;
        const auto peer = fSocket.remote_endpoint(ec);
        if (!ec)
            fRemote = peer.address().to_string();
        fSocket.set_option(tcp::no_delay(true), ec);
    }

    ~TConnection() { --fServer.connections; }

    void Start() { WaitForRequest(); }

private:
    enum class EPhase
    {
        Idle,     // between requests
        Reading,  // a request has begun to arrive
        Handling, // a handler works on it
        Writing,
        Draining, // answered and closing: reading what the client still sends
        Closed
    };

    // Setting the expiry cancels the previous wait, whose handler then gets an error and does
    // nothing.
    void Arm(std::chrono::milliseconds after)
    {
        fTimer.expires_after(after);
        fTimer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec)
                self->OnTimer();
        });
    }

    void OnTimer()
    {
        // A wait that had already fired when the timer was set again must not count.
        if (fTimer.expiry() > Clock::now())
            return;
        // A handler at work is never timed out: Dispatch cancels the timer, and Handling is
        // ignored here.
        switch (fPhase) {
        case EPhase::Reading:
            // The 408 is only logged; the client gets no answer before the close.
            Log(408, 0);
            Close();
            break;
        case EPhase::Writing:
            // The client stopped reading its answer.
            Log(fResponse.status, fSent);
            Close();
            break;
        case EPhase::Idle:
        case EPhase::Draining:
            Close();
            break;
        case EPhase::Handling:
        case EPhase::Closed:
            break;
        }
    }

    void Close()
    {
        // Close takes effect once; completions that arrive later see Closed and return.
        if (fPhase == EPhase::Closed)
            return;
        fPhase = EPhase::Closed;
        boost::system::error_code ec;
        fSocket.shutdown(tcp::socket::shutdown_both, ec);
        fSocket.close(ec);
        fTimer.cancel();
    }

    void WaitForRequest()
    {
        // Each request gets a new parser. The header limit allows the request line and headers
        // plus 1024 bytes for separators, kept within the 32-bit value that header_limit takes.
        fParser.emplace();
        fParser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
            0xFFFFFFF0u, fServer.limits.requestLine + fServer.limits.headerBytes + 1024)));
        fParser->body_limit(fServer.limits.bodyBytes);
        fHeaderChecked = false;
        fRequest = THttpRequest();
        fRequest.remoteAddress = fRemote;
        // Bytes left from the previous request (pipelining) are parsed at once, and the request
        // deadline starts now.
        if (fBuffer.size() > 0) {
            BeginRequest();
            Parse();
            return;
        }
        fPhase = EPhase::Idle;
        // Between requests only the idle time-out applies; the request deadline starts with the
        // first byte, in OnRead.
        Arm(fServer.limits.idleTimeout);
        ReadMore();
    }

    void BeginRequest()
    {
        fPhase = EPhase::Reading;
        fRequestStart = Clock::now();
        // The deadline is not extended by progress, so a slow sender is cut off once
        // requestDeadline has passed since the request began.
        Arm(fServer.limits.requestDeadline);
    }

    void ReadMore()
    {
        // Reads grow with what is already buffered: at least 4 KiB, at most 256 KiB, and never
        // past the buffer's maximum. With 10 000 bytes buffered, the next read asks for up to 10
        // 000 more. With no room left, the request is too long and gets 413.
        const std::size_t room = fBuffer.max_size() - fBuffer.size();
        const std::size_t chunk =
            std::min(room, std::clamp<std::size_t>(fBuffer.size(), 4096, 256 * 1024));
        if (chunk == 0) {
            Refuse(EHttpRefusal::TooLong);
            return;
        }
        fSocket.async_read_some(
            fBuffer.prepare(chunk),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                self->OnRead(ec, n);
            });
    }

    void OnRead(boost::system::error_code ec, std::size_t n)
    {
        if (fPhase == EPhase::Closed)
            return;
        if (ec) {
            // A read error in Idle is a client closing a kept-alive connection, and it is not
            // logged.
            if (fPhase == EPhase::Reading)
                Log(400, 0); // the client gave up half-way
            Close();
            return;
        }
        fBuffer.commit(n);
        if (fPhase == EPhase::Idle)
            BeginRequest();
        Parse();
    }

    void Parse()
    {
        // put consumes what it can parse, and need_more means the rest has not arrived yet. Once
        // the header is complete it is checked just once, and eager(true) lets later put calls go
        // on into the body.
        while (fBuffer.size() > 0 && !fParser->is_done()) {
            boost::system::error_code ec;
            const std::size_t used = fParser->put(fBuffer.data(), ec);
            fBuffer.consume(used);
            if (ec == http::error::need_more)
                break;
            if (ec) {
                Refuse(ec == http::error::header_limit || ec == http::error::body_limit
                           ? EHttpRefusal::TooLong
                           : EHttpRefusal::BadRequest);
                return;
            }
            if (fParser->is_header_done() && !fHeaderChecked) {
                fHeaderChecked = true;
                if (!CheckHeader())
                    return;
                fParser->eager(true);
            }
        }
        // Bytes after a complete request stay in fBuffer for WaitForRequest to parse.
        if (fParser->is_done()) {
            Dispatch();
            return;
        }
        ReadMore();
    }

    // What the parser lets through but we do not serve: the shapes behind request smuggling
    // (a body on a GET read as the next request, Transfer-Encoding at all), and requests over
    // the line and header limits.
    bool CheckHeader()
    {
        const auto& msg = fParser->get();
        fRequest.method = std::string(msg.method_string());
        fRequest.target = std::string(msg.target());
        if (fRequest.target.size() > fServer.limits.requestLine) {
            Refuse(EHttpRefusal::TooLong);
            return false;
        }
        std::size_t headerBytes = 0;
        for (const auto& f : msg) {
            // Each field counts its name and value plus 4 for ": " and the line break.
            headerBytes += f.name_string().size() + f.value().size() + 4;
            fRequest.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        }
        if (headerBytes > fServer.limits.headerBytes) {
            Refuse(EHttpRefusal::TooLong);
            return false;
        }
        // Any Transfer-Encoding is refused, so a body is only ever delimited by Content-Length.
        if (msg.find(http::field::transfer_encoding) != msg.end() || fParser->chunked()) {
            Refuse(EHttpRefusal::BadRequest);
            return false;
        }
        const bool post = fRequest.method == "POST";
        const auto length = fParser->content_length();
        // A Content-Length of 0 is accepted on any method; a larger one only on POST.
        if (!post && length && *length > 0) {
            Refuse(EHttpRefusal::BadRequest);
            return false;
        }
        // Only targets starting with '/' are served; absolute URLs and "*" get 400.
        if (fRequest.target.empty() || fRequest.target[0] != '/') {
            Refuse(EHttpRefusal::BadRequest);
            return false;
        }
        // X-Real-IP is believed only from the configured proxy, and only when it parses as an
        // address; otherwise the peer address stays. Both sides go through to_string, so different
        // spellings of one address compare equal.
        if (!fServer.trustedProxy.empty() && fRemote == fServer.trustedProxy) {
            boost::system::error_code ec;
            const auto client = asio::ip::make_address(fRequest.Header("X-Real-IP"), ec);
            if (!ec)
                fRequest.remoteAddress = client.to_string();
        }
        return true;
    }

    void Dispatch()
    {
        fPhase = EPhase::Handling;
        // Cancelling the timer leaves the handler's own run time unbounded.
        fTimer.cancel();
        fKeepAlive = fParser->keep_alive();
        fHeadOnly = fRequest.method == "HEAD";
        fRequest.body = std::move(fParser->get().body());
        bool pathKnown = false;
        const TRoute* route = fServer.Find(fRequest.method, fRequest.Path(), pathKnown);
        THttpResponse res;
        if (!route) {
            // A path known under another method, or any method other than GET and HEAD, gets 405
            // with Allow. Only unknown GET or HEAD paths reach notFound or the plain 404.
            if (pathKnown || (fRequest.method != "GET" && fRequest.method != "HEAD")) {
                res.status = 405;
                res.SetContent("Method not allowed\n", "text/plain; charset=utf-8");
                res.SetHeader("Allow", "GET, HEAD");
            } else if (fServer.notFound) {
                Invoke(fServer.notFound, res);
            } else {
                res.status = 404;
                res.SetContent("Not found\n", "text/plain; charset=utf-8");
            }
            Answer(std::move(res));
            return;
        }
        // A quick handler runs on the I/O thread and returns false to pass the request on to the
        // full handler. If it throws, Invoke returns true and the 500 goes out.
        if (route->quick && Invoke(route->quick, res)) {
            Answer(std::move(res));
            return;
        }
        if (!route->blocking) {
            Invoke(route->handler, res);
            Answer(std::move(res));
            return;
        }
        // The worker job keeps the connection alive through self and posts the answer back to the
        // socket's executor, so connection state is touched only on its own I/O thread. route
        // points into the routes vector, so every route must be added before Run.
        asio::post(*fServer.workers, [self = shared_from_this(), route] {
            auto res = std::make_shared<THttpResponse>();
            self->Invoke(route->handler, *res);
            asio::post(self->fSocket.get_executor(),
                       [self, res] { self->Answer(std::move(*res)); });
        });
    }

    // Any exception discards what the handler put in res and leaves a 500, which internalError
    // fills when it is set.
    template <class F> bool Invoke(const F& handler, THttpResponse& res)
    {
        try {
            if constexpr (std::is_same_v<F, THttpServer::TQuickHandler>)
                return handler(fRequest, res);
            else
                handler(fRequest, res);
        } catch (...) {
            res = THttpResponse();
            res.status = 500;
            if (fServer.internalError)
                fServer.internalError(fRequest, res);
            else
                res.SetContent("Internal error\n", "text/plain; charset=utf-8");
        }
        return true;
    }

    void Refuse(EHttpRefusal why)
    {
        // An empty method means the header was never parsed, so the first line is recovered from
        // the raw buffer for the log.
        if (fRequest.method.empty()) {
            const auto data = fBuffer.data();
            FirstLine(std::string_view(static_cast<const char*>(data.data()), data.size()),
                      fRequest.method, fRequest.target);
        }
        THttpResponse res;
        res.status = why == EHttpRefusal::TooLong ? 413 : 400;
        if (fServer.refusal)
            fServer.refusal(why, res);
        else
            res.SetContent(HttpReason(res.status), "text/plain; charset=utf-8");
        // A refusal always closes the connection, since the rest of the request may still be
        // unread, and it sends its body even for HEAD.
        res.close = true;
        fHeadOnly = false;
        fPhase = EPhase::Handling;
        Answer(std::move(res));
    }

    void Answer(THttpResponse res)
    {
        if (fPhase == EPhase::Closed)
            return;
        fResponse = std::move(res);
        // keep_alive is false for Connection: close and for HTTP/1.0 without keep-alive, and the
        // connection then closes after the answer.
        if (!fKeepAlive)
            fResponse.close = true;
        const std::uint64_t length = fResponse.ContentLength();
        fHead.clear();
        fHead.reserve(256);
        fHead += "HTTP/1.1 ";
        fHead += std::to_string(fResponse.status);
        fHead += ' ';
        fHead += HttpReason(fResponse.status);
        fHead += "\r\n";
        if (!fResponse.contentType.empty()) {
            fHead += "Content-Type: ";
            fHead += fResponse.contentType;
            fHead += "\r\n";
        }
        for (const auto& [k, v] : fResponse.headers) {
            fHead += k;
            fHead += ": ";
            fHead += v;
            fHead += "\r\n";
        }
        fHead += "Content-Length: ";
        fHead += std::to_string(length);
        fHead += "\r\n";
        // An HTTP/1.0 client needs an explicit keep-alive header to keep the connection, while 1.1
        // assumes it.
        if (fResponse.close)
            fHead += "Connection: close\r\n";
        else if (fParser && fParser->get().version() < 11)
            fHead += "Connection: keep-alive\r\n";
        fHead += "\r\n";

        fPhase = EPhase::Writing;
        Arm(fServer.limits.idleTimeout);
        fSent = 0;
        auto done = [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            self->OnWritten(ec);
        };
        // The idle time-out counts from the last progress, so a slow but steady reader gets its
        // whole answer.
        auto progress = [this](boost::system::error_code ec, std::size_t written) -> std::size_t {
            // The condition is asked after each partial write: 0 ends the write on error, and
            // otherwise up to 1 MiB more is allowed per step. It captures this rather than self
            // because done already keeps the connection alive.
            if (ec)
                return 0;
            if (written > 0)
                Arm(fServer.limits.idleTimeout);
            return 1 << 20;
        };
        // HEAD and empty answers send only the head, and the log shows 0 bytes.
        if (fHeadOnly || length == 0) {
            asio::async_write(fSocket, asio::buffer(fHead), progress, std::move(done));
        } else if (fResponse.file) {
            // The head goes out with MSG_MORE, so that it shares a segment with the file's first
            // bytes; what the socket does not take at once is written the usual way.
            boost::system::error_code ec;
            // Non-blocking mode makes send and sendfile return EAGAIN instead of holding up the
            // I/O thread.
            fSocket.native_non_blocking(true, ec);
            ssize_t n = ec ? 0
                           : ::send(fSocket.native_handle(), fHead.data(), fHead.size(),
                                    MSG_MORE | MSG_NOSIGNAL);
            // A partial send or EAGAIN falls through to async_write for the rest of the head.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Close();
                return;
            }
            const auto sent = static_cast<std::size_t>(std::max<ssize_t>(n, 0));
            if (sent == fHead.size()) {
                SendFile();
                return;
            }
            asio::async_write(
                fSocket, asio::buffer(fHead.data() + sent, fHead.size() - sent),
                [self = shared_from_this()](boost::system::error_code e, std::size_t) {
                    if (e)
                        self->Close();
                    else
                        self->SendFile();
                });
        } else {
            const std::array<asio::const_buffer, 2> parts = {
                asio::buffer(fHead), asio::buffer(fResponse.body->data(), fResponse.body->size())};
            // For a memory body, fSent is set to the whole length before the write starts.
            fSent = length;
            asio::async_write(fSocket, parts, progress, std::move(done));
        }
    }

    // The file part of the answer, as much as the socket takes now; the rest once it can take
    // more.
    void SendFile()
    {
        if (fPhase == EPhase::Closed)
            return;
        const int out = fSocket.native_handle();
        // Each sendfile call covers at most 1 GiB from fileOffset + fSent, so a 3 GiB file takes
        // at least three calls. When the socket is full, the loop waits for it to become writable
        // with the idle time-out re-armed.
        while (fSent < fResponse.fileLength) {
            off_t offset = static_cast<off_t>(fResponse.fileOffset + fSent);
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(fResponse.fileLength - fSent, 1u << 30));
            const ssize_t n = ::sendfile(out, fResponse.file->Descriptor(), &offset, want);
            if (n > 0) {
                fSent += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                Arm(fServer.limits.idleTimeout);
                fSocket.async_wait(tcp::socket::wait_write,
                                   [self = shared_from_this()](boost::system::error_code ec) {
                                       if (ec)
                                           self->Close();
                                       else
                                           self->SendFile();
                                   });
                return;
            }
            Close(); // an error, or the file shrank under us: the client sees a short answer
            return;
        }
        OnWritten({});
    }

    void OnWritten(boost::system::error_code ec)
    {
        if (fPhase == EPhase::Closed)
            return;
        // Each answer is logged once here, with 0 bytes for HEAD.
        Log(fResponse.status, fHeadOnly ? 0 : fSent);
        if (ec) {
            Close();
            return;
        }
        const bool close = fResponse.close;
        // Resetting the response releases its body and file before the connection idles.
        fResponse = THttpResponse();
        if (close) {
            Linger();
            return;
        }
        // An empty buffer that grew past 64 KiB is shrunk, so an idle connection does not keep a
        // large request's memory.
        if (fBuffer.size() == 0 && fBuffer.capacity() > 64 * 1024)
            fBuffer.shrink_to_fit();
        WaitForRequest();
    }

    // Half-closes, then reads and drops what the client still sends for a little while: an
    // answer given before the whole request was read (a refusal) reaches the client instead of
    // being lost to a reset.
    void Linger()
    {
        boost::system::error_code ec;
        // Shutting down only the sending side tells the client the answer is complete, while reads
        // go on.
        fSocket.shutdown(tcp::socket::shutdown_send, ec);
        fPhase = EPhase::Draining;
        fDrained = 0;
        Arm(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainTime));
        Drain();
    }

    void Drain()
    {
        fChunk.resize(kDrainChunk);
        fSocket.async_read_some(
            asio::buffer(fChunk),
            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                if (self->fPhase == EPhase::Closed)
                    return;
                self->fDrained += n;
                // Draining stops at end of stream, on error, after more than 8 MiB, or when the
                // 2-second timer fires in the Draining phase.
                if (ec || self->fDrained > kDrainBytes)
                    self->Close();
                else
                    self->Drain();
            });
    }

    void Log(int status, std::uint64_t bytes)
    {
        THttpLogEntry e;
        e.remoteAddress = fRequest.remoteAddress.empty() ? fRemote : fRequest.remoteAddress;
        e.method = fRequest.method;
        e.target = fRequest.target;
        e.status = status;
        e.bytes = bytes;
        // Measured from BeginRequest, when the request's first byte arrived.
        e.milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - fRequestStart).count();
        fServer.Log(e);
    }

    THttpServer::Impl& fServer;
    tcp::socket fSocket;
    asio::steady_timer fTimer;
    beast::flat_buffer fBuffer;
    std::optional<http::request_parser<http::string_body>> fParser;
    bool fHeaderChecked = false;
    EPhase fPhase = EPhase::Idle;
    Clock::time_point fRequestStart = Clock::now();
    std::string fRemote;
    THttpRequest fRequest;
    THttpResponse fResponse;
    std::string fHead;
    bool fKeepAlive = true;
    bool fHeadOnly = false;
    std::uint64_t fSent = 0;
    std::vector<char> fChunk;
    std::uint64_t fDrained = 0;
};

} // namespace

// Each accepted socket is created on the next context in turn, so its handlers run on that
// context's thread, and Start is posted there. An accept error other than cancellation pauses 100
// ms before retrying. Over maxConnections, the socket is closed without an answer.
void THttpServer::Impl::Accept()
{
    asio::io_context& target = *contexts[nextContext++ % contexts.size()];
    acceptor->async_accept(
        target, [this, &target](boost::system::error_code ec, tcp::socket socket) {
            if (stopped || ec == asio::error::operation_aborted)
                return;
            if (ec) {
                // Out of descriptors or memory: wait a little instead of spinning on the error.
                acceptPause->expires_after(std::chrono::milliseconds(100));
                acceptPause->async_wait([this](boost::system::error_code e) {
                    if (!e && !stopped)
                        Accept();
                });
                return;
            }
            if (connections >= limits.maxConnections) {
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                ++connections;
                auto connection = std::make_shared<TConnection>(*this, std::move(socket));
                asio::post(target, [connection] { connection->Start(); });
            }
            Accept();
        });
}

THttpServer::THttpServer(THttpLimits limits, int workerThreads, int ioThreads)
    : d(std::make_unique<Impl>(limits))
{
    // By default there is one I/O thread per hardware thread, from 1 to 8; each context gets
    // concurrency hint 1, since only one thread runs it.
    if (ioThreads <= 0)
        ioThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (int i = 0; i < ioThreads; ++i)
        d->contexts.push_back(std::make_unique<asio::io_context>(1));
    d->acceptPause.emplace(*d->contexts[0]);
    d->workers = std::make_unique<asio::thread_pool>(std::max(1, workerThreads));
}

THttpServer::~THttpServer()
{
    Stop();
    // Queued worker jobs are dropped and running ones finished before the timer, acceptor and
    // contexts they rely on are destroyed.
    d->workers->stop();
    d->workers->join();
    d->workers.reset();
    d->acceptPause.reset();
    d->acceptor.reset();
}

void THttpServer::Get(std::string path, THandler handler, bool blocking, TQuickHandler quick)
{
    TRoute r;
    r.prefix = !path.empty() && path.back() == '*';
    if (r.prefix)
        path.pop_back();
    r.path = std::move(path);
    r.handler = std::move(handler);
    r.blocking = blocking;
    r.quick = std::move(quick);
    d->routes.push_back(std::move(r));
}

void THttpServer::Post(std::string path, THandler handler, bool blocking)
{
    // Post registers a route the same way as Get, without a quick handler, and then marks it as
    // POST.
    Get(std::move(path), std::move(handler), blocking);
    d->routes.back().post = true;
}

void THttpServer::SetNotFound(THandler handler)
{
    d->notFound = std::move(handler);
}

void THttpServer::SetRefusal(std::function<void(EHttpRefusal, THttpResponse&)> answer)
{
    d->refusal = std::move(answer);
}

void THttpServer::SetInternalError(THandler answer)
{
    d->internalError = std::move(answer);
}

void THttpServer::SetLogger(std::function<void(const THttpLogEntry&)> logger)
{
    d->logger = std::move(logger);
}

void THttpServer::SetTrustedProxy(std::string address)
{
    boost::system::error_code ec;
    const auto parsed = asio::ip::make_address(address, ec);
    // The address is normalized the same way the peer address will be, so the string comparison in
    // CheckHeader matches; an unparsable address is kept as given.
    d->trustedProxy = ec ? address : parsed.to_string();
}

const THttpLimits& THttpServer::Limits() const
{
    return d->limits;
}

int THttpServer::Bind(const std::string& address, int port, std::string& error)
{
    try {
        asio::io_context& ctx = *d->contexts[0];
        tcp::resolver resolver(ctx);
        // Only the first resolved endpoint is used. Port 0 lets the system choose a port, and the
        // port actually bound is returned.
        const auto results = resolver.resolve(
            address, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service);
        if (results.empty()) {
            error = "cannot resolve " + address;
            return -1;
        }
        const tcp::endpoint endpoint = *results.begin();
        tcp::acceptor acceptor(ctx);
        acceptor.open(endpoint.protocol());
        // No SO_REUSEPORT: a second service on the same port must fail, not share it.
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        const int bound = acceptor.local_endpoint().port();
        d->acceptor.emplace(std::move(acceptor));
        return bound;
    } catch (const std::exception& e) {
        error = e.what();
        return -1;
    }
}

void THttpServer::Run()
{
    // Runs at most once, and only after a successful Bind.
    if (!d->acceptor || d->running.exchange(true))
        return;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (auto& ctx : d->contexts)
        guards.push_back(asio::make_work_guard(*ctx));
    asio::post(*d->contexts[0], [this] {
        if (!d->stopped)
            d->Accept();
    });
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < d->contexts.size(); ++i)
        threads.emplace_back([ctx = d->contexts[i].get()] { ctx->run(); });
    // The calling thread runs the first context. When it returns after Stop, all contexts are
    // stopped and their threads joined.
    d->contexts[0]->run();
    for (auto& ctx : d->contexts)
        ctx->stop();
    for (std::thread& t : threads)
        t.join();
    boost::system::error_code ec;
    d->acceptor->close(ec);
}

void THttpServer::Stop()
{
    d->stopped = true;
    // A stopped context stays stopped, so a Stop before Run makes Run return at once.
    for (auto& ctx : d->contexts)
        ctx->stop();
}
