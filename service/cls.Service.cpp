/*
 * Builds and runs the service: the constructor picks a backend (the demo market or eBay), opens
 * the error-report store, sets up the HTTP server and its answers for refusals, errors and unknown
 * paths, then registers every route. Bind, Run and Stop go straight through to the server. A
 * search is first tried by SearchFromCache on an I/O thread; when that declines, Search runs on a
 * worker thread. With the demo market, Search shares one computed answer per market second and
 * query through shared futures in fCache, which fCacheLock guards together with fCacheSecond.
 * Installers are sent from files, and a single byte range is honoured.
 */
#include "cls.Service.h"

#include "cls.DemoMarket.h"
#include "cls.EbayBackend.h"
#include "cls.ErrorReports.h"
#include "cls.HttpServer.h"
#include "cls.SharedState.h"
#include "untPages.h"
#include "untPng.h"
#include "untReleases.h"
#include "untRequestCheck.h"
#include "untSearchXml.h"
#include "untServiceText.h"

#include <QDir>

#include <zlib.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* kXml = "text/xml; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";

// Searches with longer addresses are checked on a worker thread: reading and signing half a
// megabyte of keywords takes a few milliseconds, too long for an I/O thread.
constexpr std::size_t kQuickTargetBytes = 16 * 1024;

// Wall-clock milliseconds since the epoch, used for log and report timestamps, and for Errors
// answers when there is no demo market with its own clock.
std::int64_t WallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// One line per request on stderr. Everything that came from the client is escaped and the
// target cut short, so a request can neither flood the log nor forge lines in it.
void LogRequest(const THttpLogEntry& e)
{
    // Reserving room for an ordinary line means the appends below seldom reallocate.
    std::string line;
    line.reserve(420);
    AppendEbayTime(line, WallMs());
    line += ' ';
    // Empty fields become "-" so that every line keeps the same number of space-separated fields.
    line += e.remoteAddress.empty() ? std::string("-") : e.remoteAddress;
    line += ' ';
    line += e.method.empty() ? std::string("-") : LogEscaped(e.method, 16);
    line += ' ';
    line += e.target.empty() ? std::string("-") : LogEscaped(e.target, 300);
    char tail[96];
    std::snprintf(tail, sizeof tail, " %d %llu %.2fms\n", e.status,
                  static_cast<unsigned long long>(e.bytes), e.milliseconds);
    line += tail;
    // Each line goes out in one fwrite call, so the stream's own locking keeps lines from threads
    // that log at the same time whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Accepts 1 to 64 characters of letters, digits, '.', '-', ':' and brackets, which covers names,
// IPv4 addresses and bracketed IPv6 addresses with a port; a space or '/' makes the host invalid.
bool ValidHost(const std::string& host)
{
    if (host.empty() || host.size() > 64)
        return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

// Returns the first value with that name in the order ParseRawQuery yields them. A missing
// parameter and an empty one both give "", which is why HasParam exists.
std::string ParamOf(const THttpRequest& req, const char* name)
{
    for (auto& [k, v] : ParseRawQuery(req.target))
        if (k == name)
            return v;
    return {};
}

bool HasParam(const THttpRequest& req, const char* name)
{
    for (auto& [k, v] : ParseRawQuery(req.target))
        if (k == name)
            return true;
    return false;
}

// Status stays 200 unless the caller passes one, which is how the numbered "Error: #..." texts are
// sent.
void Text(THttpResponse& res, std::string body, int status = 200)
{
    res.status = status;
    res.SetContent(std::move(body), kText);
}

void Html(THttpResponse& res, std::string body, int status = 200)
{
    res.status = status;
    res.SetContent(std::move(body), kHtml);
}

// Null when compression fails; the plain text is sent then.
std::shared_ptr<const std::string> Gzip(const std::string& text)
{
    // A windowBits of 15 + 16 makes zlib write a gzip wrapper instead of a zlib one; level 6, with
    // the default memory level and strategy.
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return nullptr;
    // deflateBound is the most output this input can produce, so one deflate call with Z_FINISH
    // can finish the stream; the string is cut to total_out afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Any result other than Z_STREAM_END means the stream is incomplete, so null is returned and
    // Serve falls back to the plain XML.
    if (rc != Z_STREAM_END)
        return nullptr;
    return std::make_shared<const std::string>(std::move(out));
}

bool AcceptsGzip(const THttpRequest& req)
{
    // A case-insensitive substring test on the header.
    return Lowered(req.Header("Accept-Encoding")).find("gzip") != std::string::npos;
}

// A single "bytes=" range of a file of `size` bytes. Anything we do not understand (several
// ranges, other units, broken text) is ignored and the whole file is sent, as HTTP allows.
enum class ERange
{
    Whole,
    Part,
    Unsatisfiable
};
// Traced on a file of 1000 bytes: "bytes=100-199" gives 100..199, "bytes=-300" gives 700..999,
// "bytes=500-" gives 500..999, "bytes=2000-" is Unsatisfiable, and "bytes=5-3" or "bytes=1-2,4-5"
// falls back to Whole. first and last are inclusive, and they are set only for Part.
ERange ReadRange(const std::string& header, std::uint64_t size, std::uint64_t& first,
                 std::uint64_t& last)
{
    const std::string h = Trimmed(header);
    if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string::npos)
        return ERange::Whole;
    const std::string spec = Trimmed(h.substr(6));
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos)
        return ERange::Whole;
    const std::string a = Trimmed(spec.substr(0, dash)), b = Trimmed(spec.substr(dash + 1));
    std::int64_t from = -1, to = -1;
    // -1 marks an empty side and -2 text that does not parse; a parsed negative number is caught
    // by the test below, and so is "bytes=-", where both sides are empty.
    if (!a.empty())
        from = ParseInt(a).value_or(-2);
    if (!b.empty())
        to = ParseInt(b).value_or(-2);
    if (from == -2 || to == -2 || from < -1 || to < -1 || (from < 0 && to < 0))
        return ERange::Whole;
    if (from < 0) {
        // The last `to` bytes.
        if (to == 0 || size == 0)
            return ERange::Unsatisfiable;
        // A suffix longer than the file is clamped: "-5000" on 1000 bytes gives 0..999.
        first = size - std::min<std::uint64_t>(static_cast<std::uint64_t>(to), size);
        last = size - 1;
        return ERange::Part;
    }
    if (to >= 0 && to < from)
        return ERange::Whole;
    if (static_cast<std::uint64_t>(from) >= size)
        return ERange::Unsatisfiable;
    first = static_cast<std::uint64_t>(from);
    // An end past the file is clamped: "900-5000" on 1000 bytes gives 900..999.
    last = to >= 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(to), size - 1) : size - 1;
    return ERange::Part;
}

// What a checked search is answered with when it needs no search: the refusal, or the Errors
// shape for a request that no search can answer. False when a search must run.
bool AnswerWithoutSearch(const TCheckedSearch& checked, TDemoMarket* demo, THttpResponse& res)
{
    // Checked in order: a refusal is sent as plain text with status 200, then fields rejected with
    // an Errors XML answer, then an unknown category.
    if (checked.refusal) {
        Text(res, checked.refusal->Text());
        return true;
    }
    // With the demo market, the timestamp comes from its clock, so the answer's time agrees with
    // market time.
    const std::int64_t ts = demo ? demo->NowMs() : WallMs();
    if (!checked.rejected.empty()) {
        res.SetContent(ErrorsAnswerXml("FindItemsAdvancedResponse", ts, checked.rejected), kXml);
        return true;
    }
    const int category = checked.query.categoryId;
    // Categories are looked up here only with the demo market; with another backend the category
    // goes on to the search.
    if (category > 0 && demo && !FindCategory(category)) {
        res.SetContent(
            ErrorsAnswerXml(
                "FindItemsAdvancedResponse", ts,
                {{"Invalid category.",
                  "The category " + std::to_string(category) + " does not exist.", "37", "Error"}}),
            kXml);
        return true;
    }
    return false;
}

} // namespace

TService::TService(TServiceOptions options) : fOptions(std::move(options))
{
    // The data directory is created up front because the eBay call budget and the report files are
    // written inside it.
    if (fOptions.releasesDir.empty())
        fOptions.releasesDir = fOptions.dataDir + "/releases";
    QDir().mkpath(QString::fromStdString(fOptions.dataDir));
    if (!fOptions.sharedState.empty()) {
        std::string error;
        fShared = TSharedState::Connect(fOptions.sharedState, error);
        if (!fShared)
            throw std::runtime_error("--shared-state: " + error);
    }
    if (fOptions.backend == "demo") {
        auto demo = std::make_unique<TDemoMarket>(fOptions.seed);
        // fDemo is a non-owning pointer into fBackend and stays null with eBay. Routes, caching
        // and the Errors timestamps all branch on it.
        fDemo = demo.get();
        fBackend = std::move(demo);
    } else if (fOptions.backend == "ebay") {
        TEbayConfig config = TEbayConfig::FromEnvironment();
        config.budgetFile = fOptions.dataDir + "/ebay-calls.txt";
        config.shared = fShared.get();
        fBackend = std::make_unique<TEbayBackend>(std::move(config));
    } else {
        throw std::runtime_error("unknown backend '" + fOptions.backend + "' (demo or ebay)");
    }
    fReports = std::make_unique<TErrorReports>(fOptions.dataDir + "/error-reports.txt",
                                               fOptions.reportFileBytes, fOptions.reportFilesKept,
                                               fOptions.reportsPerMinute);

    THttpLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(fOptions.requestTimeoutMs);
    limits.idleTimeout = std::chrono::milliseconds(fOptions.idleTimeoutMs);
    // Only GET routes are registered below, so a zero body limit costs nothing.
    limits.bodyBytes = 0; // no endpoint takes a body
    fServer = std::make_unique<THttpServer>(limits, fOptions.threads);
    fServer->SetLogger(LogRequest);
    fServer->SetTrustedProxy(fOptions.trustedProxy);
    // limits is captured by value, so the TooLong text quotes the same numbers the server
    // enforces. That refusal keeps status 200 with the "#11" text; every other refusal is a 400.
    fServer->SetRefusal([limits](EHttpRefusal why, THttpResponse& res) {
        if (why == EHttpRefusal::TooLong)
            Text(res, "Error: #11 request too long (at most " + std::to_string(limits.requestLine) +
                          " bytes of address and " + std::to_string(limits.headerBytes) +
                          " bytes of header fields)");
        else
            Text(res, "Bad request\n", 400);
    });
    fServer->SetInternalError([](const THttpRequest&, THttpResponse& res) {
        Text(res, "Error: #99 internal error", 500);
    });
    fServer->SetNotFound([](const THttpRequest& req, THttpResponse& res) {
        // The path comes from the client, so it is cleaned and cut to 200 characters before it
        // goes into the page.
        Html(res, NotFoundPage("Nothing is served at " + CleanLine(req.Path(), 200) + "."), 404);
    });
    // Routes must come last: it reads fBackend->Name() and fDemo, which are set above.
    Routes();
}

TService::~TService()
{
    // The server first: its worker threads may still be inside a handler that uses the caches
    // and the backend declared around it.
    fServer.reset();
}

int TService::Bind(std::string& error)
{
    // The port is kept, the one actually bound even when port 0 was asked for, so that HostOf can
    // build addresses from it.
    fPort = fServer->Bind(fOptions.listen, fOptions.port, error);
    return fPort;
}

int TService::Bind()
{
    std::string error;
    return Bind(error);
}

bool TService::Run()
{
    fServer->Run();
    // Always true, once the server's Run has returned after Stop.
    return true;
}

void TService::Stop()
{
    fServer->Stop();
}

std::string TService::HostOf(const THttpRequest& req) const
{
    // Picture addresses must fit the program's 75 characters once "http://" is cut off.
    const std::string host = req.Header("Host");
    // "localhost:8080" is kept as it is; a Host over 50 characters, or one holding '/' or a space,
    // is replaced by the listen address and the bound port.
    if (ValidHost(host) && host.size() <= 50)
        return host;
    return fOptions.listen + ":" + std::to_string(fPort);
}

void TService::Routes()
{
    THttpServer& s = *fServer;
    // The search route has both a blocking handler and a quick one: SearchFromCache answers on the
    // I/O thread when it can, and Search runs on a worker otherwise.
    s.Get(
        "/ebayAPI/bidlark/bidlark.php",
        [this](const THttpRequest& req, THttpResponse& res) { Search(req, res); }, true,
        [this](const THttpRequest& req, THttpResponse& res) { return SearchFromCache(req, res); });
    s.Get(
        "/ebayAPI/bidlark/category_suggest.php",
        [this](const THttpRequest& req, THttpResponse& res) { Suggest(req, res); }, true);
    s.Get(
        "/register/error.php",
        [this](const THttpRequest& req, THttpResponse& res) { ErrorReport(req, res); }, true);
    s.Get(
        "/updates.php", [this](const THttpRequest& req, THttpResponse& res) { Updates(req, res); },
        true);
    s.Get(
        "/download/Bidlark.exe",
        [this](const THttpRequest& req, THttpResponse& res) { Download(req, res, false); }, true);
    s.Get(
        "/download/bidlark-linux.run",
        [this](const THttpRequest& req, THttpResponse& res) { Download(req, res, true); }, true);
    s.Get("/rover/*",
          [this](const THttpRequest& req, THttpResponse& res) { ItemRedirect(req, res); });

    const std::string name = fBackend->Name();
    const struct
    {
        const char* path;
        EPage page;
    } pages[] = {{"/", EPage::Index},
                 {"/share/", EPage::Share},
                 {"/donate/", EPage::Donate},
                 {"/tutorial/", EPage::Tutorial},
                 {"/program_recommended_links.php", EPage::RecommendedLinks}};
    for (const auto& p : pages) {
        // Each page is rendered once here, with the backend's name, and then shared by pointer
        // with every request.
        auto html = std::make_shared<const std::string>(StaticPage(p.page, name));
        s.Get(p.path,
              [html](const THttpRequest&, THttpResponse& res) { res.SetShared(html, kHtml); });
    }

    s.Get(
        "/img/*",
        [](const THttpRequest& req, THttpResponse& res) {
            // "/img/<1 to 18 digits>.png"
            const std::string_view rest = req.Path().substr(5);
            const std::size_t dot = rest.find('.');
            const std::string id(rest.substr(0, dot));
            const auto number = ParseInt(id);
            if (dot == std::string_view::npos || rest.substr(dot) != ".png" || !number ||
                *number < 0 || id[0] == '-') {
                Html(res, NotFoundPage("No such picture."), 404);
                return;
            }
            res.SetContent(
                DemoPicturePng(std::hash<std::string>{}(id) ^ static_cast<std::uint64_t>(*number)),
                "image/png");
            res.SetHeader("Cache-Control", "max-age=86400");
        },
        true);

    // Item pages and the clock hook exist only with the demo market.
    if (fDemo) {
        s.Get("/item/*", [this](const THttpRequest& req, THttpResponse& res) {
            const std::string id(req.Path().substr(6));
            const auto number = ParseInt(id);
            if (!number || *number < 0 || id[0] == '-') {
                Html(res, NotFoundPage("No such item."), 404);
                return;
            }
            const auto record = fDemo->KnownItem(id);
            if (!record) {
                Html(res, NotFoundPage("Item " + id + " is not listed on the demo market."), 404);
                return;
            }
            Html(res, ItemPage(*record, fDemo->NowMs()));
        });
        if (fOptions.testHooks)
            s.Get("/_test/advance", [this](const THttpRequest& req, THttpResponse& res) {
                const auto seconds = ParseInt(ParamOf(req, "seconds"));
                // Ten years is 10 * 365 * 86400 = 315360000 seconds, the bound quoted in the error
                // text.
                if (!seconds || *seconds < 0 || *seconds > 10LL * 365 * 86400) {
                    Text(res, "Error: seconds must be a number from 0 to 315360000", 400);
                    return;
                }
                fDemo->Advance(*seconds);
                Text(res, "OK");
            });
    }
}

bool TService::SearchFromCache(const THttpRequest& req, THttpResponse& res)
{
    // Runs on an I/O thread and never blocks. Returning false hands the request to Search on a
    // worker; long targets are always handed on because checking them takes too long here.
    if (req.target.size() > kQuickTargetBytes)
        return false;
    TCheckedSearch checked = CheckSearchRequest(req.target);
    if (AnswerWithoutSearch(checked, fDemo, res))
        return true;
    if (!fDemo)
        return false;
    // The host is set before the key is taken, as Search does it, so both paths build the key from
    // the same query.
    checked.query.host = HostOf(req);
    std::shared_ptr<const TRendered> rendered;
    {
        const std::int64_t second = fDemo->NowMs() / 1000;
        std::lock_guard lock(fCacheLock);
        // A cache from an earlier second is left for Search to clear; it is not read here.
        if (second != fCacheSecond)
            return false;
        auto it = fCache.find(checked.query.CacheKey());
        // wait_for(0) only checks whether the answer is ready, so a computation still running is
        // never waited for on this thread.
        if (it == fCache.end() ||
            it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return false;
        try {
            rendered = it->second.get();
        } catch (...) {
            // A failed computation is left to Search, where get() rethrows it on a worker thread.
            return false;
        }
    }
    Serve(*rendered, req, res);
    return true;
}

void TService::Serve(const TRendered& rendered, const THttpRequest& req, THttpResponse& res) const
{
    // Vary is needed because the body depends on Accept-Encoding.
    res.SetHeader("Vary", "Accept-Encoding");
    if (rendered.gzip && AcceptsGzip(req)) {
        res.SetHeader("Content-Encoding", "gzip");
        res.SetShared(rendered.gzip, kXml);
    } else if (rendered.xmlFile) {
        res.SetFile(rendered.xmlFile, kXml);
    } else {
        res.SetShared(rendered.xml, kXml);
    }
}

void TService::Search(const THttpRequest& req, THttpResponse& res)
{
    TCheckedSearch checked = CheckSearchRequest(req.target);
    if (AnswerWithoutSearch(checked, fDemo, res))
        return;
    TSearchQuery& query = checked.query;
    query.host = HostOf(req);
    if (!fDemo) {
        // The eBay path calls the backend on every request, with no cache.
        res.SetContent(SearchAnswerXml(fBackend->Search(query), query.maxEntries), kXml);
        return;
    }

    // The demo market answers at whole market seconds, so one second's answers can be reused.
    // The first request of a second computes an answer; the others asking the same wait for it
    // instead of all computing it at once.
    const std::int64_t second = fDemo->NowMs() / 1000;
    std::string key = query.CacheKey();
    std::shared_future<std::shared_ptr<const TRendered>> pending;
    std::promise<std::shared_ptr<const TRendered>> mine;
    bool compute = false;
    {
        std::lock_guard lock(fCacheLock);
        // Clearing drops only the map's copies; requests already waiting keep their own
        // shared_future and still get their answer.
        if (second != fCacheSecond) {
            fCache.clear();
            fCacheSecond = second;
        }
        auto it = fCache.find(key);
        if (it != fCache.end()) {
            pending = it->second;
        } else {
            // When the cache is full or the key too long, the answer is still computed, but only
            // this request uses it.
            pending = mine.get_future().share();
            compute = true;
            // Long queries make long keys and answers: only ordinary ones are kept.
            if (fCache.size() < 256 && key.size() < 4096)
                fCache.emplace(std::move(key), pending);
        }
    }
    if (compute) {
        try {
            auto rendered = std::make_shared<TRendered>();
            auto xml = std::make_shared<const std::string>(
                SearchAnswerXml(fDemo->SearchAt(query, second * 1000), query.maxEntries));
            // gzip and xmlFile may each be null; Serve falls back to the next form.
            rendered->gzip = Gzip(*xml);
            rendered->xmlFile = THttpFile::InMemory(*xml);
            rendered->xml = std::move(xml);
            mine.set_value(std::move(rendered));
        } catch (...) {
            // The exception goes into the promise, so waiters do not hang; get() rethrows it for
            // each of them, and the server answers with its internal-error reply.
            mine.set_exception(std::current_exception());
        }
    }
    // A request that found another one's entry blocks here until that answer is set. This is
    // allowed because the route runs on a worker thread.
    Serve(*pending.get(), req, res);
}

void TService::Suggest(const THttpRequest& req, THttpResponse& res)
{
    const TCheckedSuggest checked = CheckSuggestRequest(req.target);
    if (checked.refusal) {
        Text(res, checked.refusal->Text());
        return;
    }
    res.SetContent(SuggestAnswerXml(fBackend->Suggest(checked.keyword)), kXml);
}

void TService::ErrorReport(const THttpRequest& req, THttpResponse& res)
{
    // Both t and c must be present; an empty value counts as present here.
    if (!HasParam(req, "t") || !HasParam(req, "c")) {
        Text(res, "Error: #1 missing key t or c");
        return;
    }
    const auto installation = Base64Decode(ParamOf(req, "t"));
    if (!installation) {
        Text(res, "Error: #5 t is not base64");
        return;
    }
    std::string line;
    AppendEbayTime(line, WallMs());
    line += '\t';
    // Each client field is cleaned and cut to 200 characters before it goes into the tab-separated
    // line.
    line += CleanLine(KeywordBytesToUtf8(*installation), 200);
    line += '\t';
    line += CleanLine(ParamOf(req, "c"), 200);
    line += '\t';
    line += req.remoteAddress;
    // Record rate-limits by remote address; Limited becomes a 429 with a Retry-After of 60
    // seconds.
    switch (fReports->Record(req.remoteAddress, line)) {
    case TErrorReports::EResult::Stored:
        Text(res, "OK: report recorded");
        break;
    case TErrorReports::EResult::Limited:
        Text(res, "Too many reports from this address; try again in a minute.\n", 429);
        res.SetHeader("Retry-After", "60");
        break;
    case TErrorReports::EResult::Failed:
        Text(res, "Error: #98 the report could not be stored", 500);
        break;
    }
}

void TService::Updates(const THttpRequest&, THttpResponse& res)
{
    // The newest release is looked up in releasesDir on every request.
    Text(res, UpdateReply(NewestRelease(fOptions.releasesDir)));
}

void TService::Download(const THttpRequest& req, THttpResponse& res, bool linuxInstaller)
{
    const auto release = NewestRelease(fOptions.releasesDir);
    const std::string path = !release         ? std::string()
                             : linuxInstaller ? release->linuxInstallerPath
                                              : release->installerPath;
    if (path.empty()) {
        Html(res, NotFoundPage("No installer is published."), 404);
        return;
    }
    std::string error;
    // The file is opened for each request, so a newly published installer is sent at once.
    const auto file = THttpFile::Open(path, error);
    if (!file) {
        Html(res, NotFoundPage("The installer cannot be read."), 404);
        return;
    }
    const std::uint64_t size = file->Size();
    res.SetFile(file, "application/octet-stream");
    res.SetHeader("Content-Disposition", linuxInstaller
                                             ? "attachment; filename=\"bidlark-linux.run\""
                                             : "attachment; filename=\"Bidlark.exe\"");
    res.SetHeader("Accept-Ranges", "bytes");
    std::uint64_t first = 0, last = 0;
    const std::string range = req.Header("Range");
    // With no Range header, the whole file is sent.
    switch (range.empty() ? ERange::Whole : ReadRange(range, size, first, last)) {
    case ERange::Whole:
        break;
    case ERange::Part:
        res.status = 206;
        res.SetHeader("Content-Range", "bytes " + std::to_string(first) + "-" +
                                           std::to_string(last) + "/" + std::to_string(size));
        res.fileOffset = first;
        // The range is inclusive: bytes 100..199 make 100 bytes.
        res.fileLength = last - first + 1;
        break;
    case ERange::Unsatisfiable:
        // The file is dropped so that only the explanatory text is sent.
        res.file.reset();
        res.status = 416;
        res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
        res.SetContent("The requested range lies beyond the installer's " + std::to_string(size) +
                           " bytes.\n",
                       kText);
        break;
    }
}

void TService::ItemRedirect(const THttpRequest& req, THttpResponse& res)
{
    std::string id;
    // Keys are tried in this order, and the first non-empty value wins.
    for (const char* key : {"item", "icep_item", "itemid", "ItemID"}) {
        id = ParamOf(req, key);
        if (!id.empty())
            break;
    }
    const auto number = ParseInt(id);
    if (!number || *number <= 0) {
        Html(res, NotFoundPage("The link names no item."), 404);
        return;
    }
    // The id is rebuilt from the parsed number, so "007" becomes "7"; zero and negative ids were
    // refused above.
    const std::string address = fBackend->ItemAddress(std::to_string(*number), HostOf(req));
    if (address.empty()) {
        Html(res, NotFoundPage("The item is not known."), 404);
        return;
    }
    res.status = 302;
    res.SetHeader("Location", address);
    // Besides the Location header, the answer carries a small page with the escaped address as a
    // link.
    Html(res,
         "<!DOCTYPE html><html><body><a href=\"" + XmlEscaped(address) +
             "\">Moved</a></body></html>\n",
         302);
}
