#pragma once

// The service's HTTP/1.1 server: event-driven on Boost.Asio, requests read with Boost.Beast's
// parser. A connection that waits for bytes holds no thread; handlers that may block (a search
// that computes, a call to eBay) run on a pool of worker threads, everything else on the few
// I/O threads. Boost stays inside the .cpp file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct THttpLimits
{
    // The request target (path and query) may be this long: the longest address the program
    // can send is about 520 KB.
    std::size_t requestLine = 1024 * 1024;
    // The header fields after the request line, all together.
    std::size_t headerBytes = 32 * 1024;
    // Request bodies, for the routes that take one (POST); other requests carry none.
    std::size_t bodyBytes = 64 * 1024;
    // From its first byte, a request must have arrived whole within this time.
    std::chrono::milliseconds requestDeadline{10000};
    // A kept-alive connection may wait this long for its next request, and an answer may stall
    // this long while the client does not read.
    std::chrono::milliseconds idleTimeout{5000};
    // Connections beyond this are closed as they come.
    std::size_t maxConnections = 20000;
};

struct THttpRequest
{
    std::string method; // as sent, e.g. "GET"
    std::string target; // raw, as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remoteAddress;

    std::string_view Path() const;
    // The first header of that name (case ignored); empty when there is none.
    std::string Header(std::string_view name) const;
};

// An open file whose bytes an answer sends with sendfile(2), without copying them through the
// process: the installer, or an answer kept in memory to be sent many times.
class THttpFile
{
public:
    // Null with the reason when the file cannot be opened or is no regular file.
    static std::shared_ptr<const THttpFile> Open(const std::string& path, std::string& error);
    // An anonymous in-memory file holding `data`; null when the system refuses one.
    static std::shared_ptr<const THttpFile> InMemory(std::string_view data);
    ~THttpFile();
    THttpFile(const THttpFile&) = delete;
    THttpFile& operator=(const THttpFile&) = delete;

    int Descriptor() const { return fFd; }
    std::uint64_t Size() const { return fSize; }

private:
    THttpFile(int fd, std::uint64_t size) : fFd(fd), fSize(size) {}
    int fFd;
    std::uint64_t fSize;
};

struct THttpResponse
{
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    // Shared, so that one cached answer can be sent to many clients without a copy.
    std::shared_ptr<const std::string> body;
    // Instead of a body: `fileLength` bytes from `fileOffset` of this file.
    std::shared_ptr<const THttpFile> file;
    std::uint64_t fileOffset = 0;
    std::uint64_t fileLength = 0;
    bool close = false; // close the connection after this answer

    void SetContent(std::string text, std::string type);
    void SetShared(std::shared_ptr<const std::string> text, std::string type);
    void SetFile(std::shared_ptr<const THttpFile> f, std::string type); // the whole file
    void SetHeader(std::string name, std::string value);
    std::uint64_t ContentLength() const;
};

// Why a request was not handed to a handler.
enum class EHttpRefusal
{
    TooLong,   // request line or header fields over the limits
    BadRequest // malformed, or a shape we do not serve (a body on a GET, Transfer-Encoding)
};

struct THttpLogEntry
{
    std::string remoteAddress;
    std::string method; // empty when the request line was never read
    std::string target;
    int status = 0;
    std::uint64_t bytes = 0; // body bytes sent
    double milliseconds = 0; // from the request's first byte to its answer's last
};

class THttpServer
{
public:
    using THandler = std::function<void(const THttpRequest&, THttpResponse&)>;
    // Tried on the I/O thread before a blocking handler; true when it answered.
    using TQuickHandler = std::function<bool(const THttpRequest&, THttpResponse&)>;

    // ioThreads 0: one per processor core.
    THttpServer(THttpLimits limits, int workerThreads, int ioThreads = 0);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Routes match the path exactly, or every path that starts with it when it ends in '*'.
    // GET routes answer HEAD too. A `blocking` handler runs on a worker thread.
    void Get(std::string path, THandler handler, bool blocking = false,
             TQuickHandler quick = nullptr);
    void Post(std::string path, THandler handler, bool blocking = false);
    // Paths without a route.
    void SetNotFound(THandler handler);
    // The answer to a refused request; the server closes the connection after it.
    void SetRefusal(std::function<void(EHttpRefusal, THttpResponse&)> answer);
    // The answer when a handler throws.
    void SetInternalError(THandler answer);
    // Called once for every answer, and for every request closed without one; from any thread.
    void SetLogger(std::function<void(const THttpLogEntry&)> logger);
    // Requests that come through this address (a reverse proxy such as nginx) name their client
    // in X-Real-IP; it then stands as the request's remote address. Empty: trust no one.
    void SetTrustedProxy(std::string address);

    // Binds and listens; returns the port (the one chosen for port 0), or -1 with the reason in
    // `error`.
    int Bind(const std::string& address, int port, std::string& error);
    // Serves until Stop. Returns at once when Stop came first.
    void Run();
    // From any thread, also before Run.
    void Stop();

    const THttpLimits& Limits() const;

    struct Impl; // opaque; the connections inside the .cpp file share it

private:
    std::unique_ptr<Impl> d;
};

// The reason phrase of a status code.
const char* HttpReason(int status);
