/*
 * Reads the command line into TServiceOptions, rejecting bad values with exit code 2, then builds
 * the service, binds it and runs it until SIGINT or SIGTERM. The stop signals are blocked before
 * the service is built. A dedicated thread takes them with sigwait and calls Stop. When Run ends
 * by itself, main wakes that thread with SIGTERM and joins it before destroying the service. The
 * exit code is 0 after a run that succeeded and 1 when Run reports failure.
 */
#include "cls.Service.h"

#include <QCommandLineParser>
#include <QStringList>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// Printed only for --help; the environment variables it lists are read by the backends, not here.
const char* kUsage =
    "Usage: bidlark-service [options]\n"
    "\n"
    "The search service of Bidlark: the program's signed searches, category suggestions,\n"
    "error reports, update information, installer download and web pages.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR           address to listen on (default 127.0.0.1)\n"
    "  --port N                TCP port, 0 for any free port (default 8470)\n"
    "  --backend NAME          demo (simulated market, the default) or ebay (eBay's REST APIs)\n"
    "  --data DIR              data folder: error reports, default releases folder\n"
    "                          (default ./bidlark-service-data)\n"
    "  --seed N                seed of the demo market (default 1)\n"
    "  --releases DIR          releases folder (default DIR/releases of --data)\n"
    "  --threads N             worker threads for searches that compute or wait for eBay\n"
    "                          (default 32); waiting connections hold none\n"
    "  --request-timeout SEC   a request must arrive whole within this (default 10)\n"
    "  --idle-timeout SEC      a silent connection is closed after this (default 5)\n"
    "  --shared-state URL      redis://HOST:PORT: the eBay answer cache and daily call budget\n"
    "                          shared by all replicas using the same Redis\n"
    "  --trusted-proxy ADDR    a reverse proxy (e.g. 127.0.0.1 for nginx on this machine):\n"
    "                          its requests name their client in X-Real-IP\n"
    "  --test-hooks            enable GET /_test/advance?seconds=N (moves the demo market clock)\n"
    "  --help                  this text\n"
    "\n"
    "Environment for --backend ebay:\n"
    "  EBAY_CLIENT_ID, EBAY_CLIENT_SECRET  the application keys (OAuth client credentials)\n"
    "  EBAY_ENV              production (default) or sandbox\n"
    "  EBAY_API_BASE         base address of eBay's API (default by EBAY_ENV)\n"
    "  EBAY_DAILY_CALLS      eBay calls allowed per daily window (default 5000)\n"
    "  EBAY_CALLS_PER_SEARCH calls one search may make when its keywords must be split (default "
    "3)\n"
    "  EBAY_CAMPAIGN_ID      eBay Partner Network campaign id, sent as affiliate context\n"
    "\n"
    "Once listening it prints \"bidlark-service listening on http://ADDR:PORT\"; one line per\n"
    "request goes to stderr. SIGINT or SIGTERM end it.\n";

// Exit code 2 sets option errors apart from a failed run, which returns 1.
int Fail(const QString& message)
{
    std::fprintf(stderr, "bidlark-service: %s\n(see --help)\n", message.toLocal8Bit().constData());
    return 2;
}

bool Number(const QString& text, long long low, long long high, long long& out)
{
    bool ok = false;
    // toLongLong fails on any non-numeric text, including an empty value, and then ok stays false.
    const long long v = text.toLongLong(&ok);
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

// Seconds with a fraction ("0.5"), as milliseconds.
bool Seconds(const QString& text, int& ms)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // The test is written as a negated range so that NaN, which compares false, is rejected too.
    // "0.5" becomes 500 ms; "2.0004" rounds to 2000.
    if (!ok || !(v >= 0.05 && v <= 3600))
        return false;
    ms = static_cast<int>(v * 1000 + 0.5);
    return true;
}

// Every connection is a descriptor: the default soft limit of 1024 would turn away clients long
// before memory or processor run short.
void RaiseDescriptorLimit()
{
    rlimit r{};
    // Only the soft limit moves, up to the hard limit; a failing setrlimit leaves the old limit in
    // place and is not reported.
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // Lets -port N work like --port N.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "help");
    const QCommandLineOption listen("listen", "address", "ADDR", "127.0.0.1");
    const QCommandLineOption port("port", "port", "N", "8470");
    const QCommandLineOption backend("backend", "backend", "NAME", "demo");
    const QCommandLineOption data("data", "data", "DIR", "bidlark-service-data");
    const QCommandLineOption seed("seed", "seed", "N", "1");
    const QCommandLineOption releases("releases", "releases", "DIR");
    const QCommandLineOption threads("threads", "threads", "N", "32");
    const QCommandLineOption requestTimeout("request-timeout", "seconds", "SEC", "10");
    const QCommandLineOption idleTimeout("idle-timeout", "seconds", "SEC", "5");
    const QCommandLineOption sharedState("shared-state", "redis", "URL");
    const QCommandLineOption trustedProxy("trusted-proxy", "proxy", "ADDR");
    const QCommandLineOption testHooks("test-hooks", "test hooks");
    parser.addOptions({help, listen, port, backend, data, seed, releases, threads, requestTimeout,
                       idleTimeout, sharedState, trustedProxy, testHooks});
    // parse, unlike process, does not exit on its own, so its errors go through Fail with code 2.
    if (!parser.parse(arguments))
        return Fail(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return Fail("unknown argument " + parser.positionalArguments().first());

    TServiceOptions options;
    long long n = 0;
    // Options without a default (releases, shared-state, trusted-proxy) give an empty string when
    // they are not set.
    options.listen = parser.value(listen).toStdString();
    options.backend = parser.value(backend).toStdString();
    options.dataDir = parser.value(data).toStdString();
    options.releasesDir = parser.value(releases).toStdString();
    options.sharedState = parser.value(sharedState).toStdString();
    options.trustedProxy = parser.value(trustedProxy).toStdString();
    options.testHooks = parser.isSet(testHooks);
    if (!Number(parser.value(port), 0, 65535, n))
        return Fail("--port must be a number from 0 to 65535");
    options.port = static_cast<int>(n);
    // The upper bound is the largest long long, because Number reads a signed value.
    if (!Number(parser.value(seed), 0, 0x7FFFFFFFFFFFFFFFLL, n))
        return Fail("--seed must be a non-negative number");
    options.seed = static_cast<std::uint64_t>(n);
    if (!Number(parser.value(threads), 1, 1024, n))
        return Fail("--threads must be a number from 1 to 1024");
    options.threads = static_cast<int>(n);
    if (!Seconds(parser.value(requestTimeout), options.requestTimeoutMs))
        return Fail("--request-timeout must be a number of seconds from 0.05 to 3600");
    if (!Seconds(parser.value(idleTimeout), options.idleTimeoutMs))
        return Fail("--idle-timeout must be a number of seconds from 0.05 to 3600");
    if (options.backend != "demo" && options.backend != "ebay")
        return Fail("--backend must be demo or ebay");
    RaiseDescriptorLimit();

    // Signals are taken by one thread with sigwait, so stopping never runs inside a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask, so SIGINT and SIGTERM stay pending for sigwait
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a socket whose peer has gone would otherwise end the process; with SIGPIPE
    // ignored, the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<TService> service;
    try {
        service = std::make_unique<TService>(options);
    } catch (const std::exception& e) {
        return Fail(QString::fromStdString(e.what()));
    }
    std::string bindError;
    const int boundPort = service->Bind(bindError);
    // A request for port 0 yields the chosen positive port, so only -1 means failure here.
    if (boundPort <= 0)
        return Fail(QString::fromStdString("cannot listen on " + options.listen + ":" +
                                           std::to_string(options.port) + ": " + bindError));

    std::atomic<bool> runEnded{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // runEnded is already true when main sends its own SIGTERM, so that wake-up prints
        // nothing.
        if (!runEnded)
            std::fprintf(stderr, "bidlark-service: signal %d, stopping\n", sig);
        // A Stop that comes before the server runs makes it return at once.
        service->Stop();
    });

    std::printf("bidlark-service listening on http://%s:%d\n", options.listen.c_str(), boundPort);
    std::fflush(stdout);
    const bool ok = service->Run();
    // Set before pthread_kill so that the stopper knows the signal came from main.
    runEnded = true;
    if (stopper.joinable()) {
        // Run can also end on its own (a listening error): wake the stopper so it can finish.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    // The service is destroyed only after the stopper is joined, because the stopper still calls
    // Stop on it.
    service.reset();
    std::fprintf(stderr, "bidlark-service: stopped\n");
    return ok ? 0 : 1;
}
