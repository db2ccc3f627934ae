#pragma once

// bidlark-service: the routes of the program's endpoints on the HTTP server, and the backend that
// answers the searches.

#include "untBackend.h"

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class TDemoMarket;
class TErrorReports;
class THttpFile;
class THttpServer;
class TSharedState;
struct THttpRequest;
struct THttpResponse;

struct TServiceOptions
{
    std::string listen = "127.0.0.1";
    int port = 8470;
    std::string backend = "demo";
    std::string dataDir;
    std::uint64_t seed = 1;
    std::string releasesDir; // empty: <data>/releases
    bool testHooks = false;
    int threads = 32;             // workers for searches that compute or wait for eBay
    int requestTimeoutMs = 10000; // a request must arrive whole within this
    int idleTimeoutMs = 5000;     // a silent connection is closed after this
    std::string sharedState;      // "redis://HOST:PORT", or empty
    std::string trustedProxy;     // a reverse proxy whose X-Real-IP names the client
    std::uint64_t reportFileBytes = 8 * 1024 * 1024;
    int reportFilesKept = 3;
    int reportsPerMinute = 6; // per client address
};

class TService
{
public:
    // Throws std::runtime_error when the backend or the shared state cannot be set up.
    explicit TService(TServiceOptions options);
    ~TService();

    // Binds the address; returns the port (the chosen one for port 0), or -1 with the reason.
    int Bind(std::string& error);
    int Bind();
    // Serves until Stop.
    bool Run();
    void Stop();

    TBackend& Backend() { return *fBackend; }

private:
    void Routes();
    bool SearchFromCache(const THttpRequest& req, THttpResponse& res);
    void Search(const THttpRequest& req, THttpResponse& res);
    void Suggest(const THttpRequest& req, THttpResponse& res);
    void ErrorReport(const THttpRequest& req, THttpResponse& res);
    void Updates(const THttpRequest& req, THttpResponse& res);
    void Download(const THttpRequest& req, THttpResponse& res, bool linuxInstaller);
    void ItemRedirect(const THttpRequest& req, THttpResponse& res);
    std::string HostOf(const THttpRequest& req) const;

    TServiceOptions fOptions;
    int fPort = -1;
    std::unique_ptr<TSharedState> fShared;
    std::unique_ptr<TBackend> fBackend;
    TDemoMarket* fDemo = nullptr; // the backend, when it is the demo market
    std::unique_ptr<TErrorReports> fReports;
    std::unique_ptr<THttpServer> fServer;

    // Rendered demo answers of the current market second: the same question within one
    // second is answered from here.
    struct TRendered
    {
        std::shared_ptr<const std::string> xml;
        // The same in an in-memory file, sent without copying; null when none could be made.
        std::shared_ptr<const THttpFile> xmlFile;
        std::shared_ptr<const std::string> gzip; // the same compressed; null when that failed
    };
    void Serve(const TRendered& rendered, const THttpRequest& req, THttpResponse& res) const;
    std::mutex fCacheLock;
    std::int64_t fCacheSecond = 0;
    std::unordered_map<std::string, std::shared_future<std::shared_ptr<const TRendered>>> fCache;
};
