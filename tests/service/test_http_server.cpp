// The HTTP layer on its own, over raw sockets: what reaches a handler, what is refused, and how
// connections end.
#include "cls.HttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

// Opens a TCP connection to the loopback port. A failed connect only marks the test failed, and
// the descriptor is returned anyway.
int ConnectTo(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // `Bind` returns the port as an int; it is narrowed to 16 bits before the network byte-order
    // conversion.
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The 5-second receive timeout bounds every later `recv`, so a server that neither answers nor
    // closes fails the test instead of hanging it.
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa". The tests use it to count status lines in a response stream.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Builds a server with tight limits, four routes and a refusal callback. It binds to a free
// loopback port and runs the server on a background thread; `TearDown` stops it and joins the
// thread.
class HttpServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The limits are small so that tests can exceed them cheaply: 1200 query bytes against
        // 1000, a 600-byte header against 500, and 101 body bytes against 100. The trickle test
        // sends 37 bytes at 50 ms each, which takes about 1.85 s. That is far past the 400 ms
        // deadline, yet no gap reaches the 300 ms idle timeout.
        THttpLimits limits;
        limits.requestLine = 1000;
        limits.headerBytes = 500;
        limits.bodyBytes = 100;
        limits.requestDeadline = std::chrono::milliseconds(400);
        limits.idleTimeout = std::chrono::milliseconds(300);
        fServer = std::make_unique<THttpServer>(limits, 2, 1);
        // `fServed` counts only calls to the `/hello` handler. Several tests require it to stay 0,
        // which shows that refused or incomplete requests never reached a handler.
        fServer->Get("/hello", [this](const THttpRequest& req, THttpResponse& res) {
            ++fServed;
            res.SetContent("hello " + std::string(req.Path()), "text/plain");
        });
        // The wildcard route echoes its path; the pipelining test uses it to check that the second
        // answer comes second.
        fServer->Get(
            "/slow/*",
            [](const THttpRequest& req, THttpResponse& res) {
                res.SetContent(std::string(req.Path()), "text/plain");
            },
            true);
        fServer->Get("/throw",
                     [](const THttpRequest&, THttpResponse&) { throw std::runtime_error("boom"); });
        fServer->Post("/echo", [](const THttpRequest& req, THttpResponse& res) {
            res.SetContent(req.body, "text/plain");
        });
        // A `TooLong` refusal is deliberately answered with status 200 and a distinctive body. The
        // limits test can then tell that the client received this callback's answer and not a
        // default error.
        fServer->SetRefusal([](EHttpRefusal why, THttpResponse& res) {
            if (why == EHttpRefusal::TooLong) {
                res.status = 200;
                res.SetContent("Error: #11 too long", "text/plain");
            } else {
                res.status = 400;
                res.SetContent("bad", "text/plain");
            }
        });
        std::string error;
        // Port 0 lets the system pick a free port; `Bind` returns the real port, or a value of 0
        // or less with `error` filled.
        fPort = fServer->Bind("127.0.0.1", 0, error);
        ASSERT_GT(fPort, 0) << error;
        fThread = std::thread([this] { fServer->Run(); });
    }
    void TearDown() override
    {
        // `Run` blocks until `Stop` is called, so joining before stopping would wait forever.
        fServer->Stop();
        fThread.join();
    }

    int Connect() const { return ConnectTo(fPort); }

    // Everything the server sends until it closes; `closed` tells whether it did (5 s at most).
    static std::string ReadAll(int s, bool* closed = nullptr)
    {
        std::string got;
        char buf[65536];
        while (true) {
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            // A reset counts as closed, because a server that closes with unread input can make
            // the peer see `ECONNRESET` instead of end-of-file. A receive timeout leaves `errno`
            // as `EAGAIN` and so reports not closed.
            if (closed)
                *closed = n == 0 || errno == ECONNRESET;
            break;
        }
        return got;
    }

    std::string Exchange(const std::string& bytes) const
    {
        const int s = Connect();
        // `MSG_NOSIGNAL` turns a write to an already closed connection into an error instead of a
        // `SIGPIPE` that would kill the test run. `ReadAll` then waits for the server to close, so
        // each request must end the connection, by "Connection: close" or by being refused.
        EXPECT_EQ(send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        std::string got = ReadAll(s);
        close(s);
        return got;
    }

    std::unique_ptr<THttpServer> fServer;
    int fPort = 0;
    std::thread fThread;
    std::atomic<int> fServed{0};
};

// The shapes behind request smuggling are refused with 400 and the connection ends there: no
// body is ever read as the next request.
TEST_F(HttpServer, SmugglingShapesAreRefused)
{
    // A complete request hidden in the body of each case. If the server ever parsed it, a second
    // status line would appear and `fServed` would rise.
    const std::string next = "GET /hello HTTP/1.1\r\nHost: h\r\n\r\n";
    // In order: Content-Length with Transfer-Encoding either way round, conflicting
    // Content-Lengths, a body on GET, a coding other than chunked, chunked even on POST, an
    // absolute-form target, and a space inside a header name.
    const std::string cases[] = {
        "GET /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nTransfer-Encoding: "
        "chunked\r\n\r\n0\r\n\r\n",
        "GET /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: "
        "5\r\n\r\n0\r\n\r\n",
        "GET /hello HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n" + next,
        "GET /hello HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(next.size()) +
            "\r\n\r\n" + next,
        "GET /hello HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n" + next,
        "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "GET http://elsewhere/hello HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET /hello HTTP/1.1\r\nHost: h\r\nBad Header: x\r\n\r\n",
    };
    for (const std::string& c : cases) {
        const std::string got = Exchange(c);
        // `rfind(x, 0) == 0` is a starts-with check.
        EXPECT_EQ(got.rfind("HTTP/1.1 400 ", 0), 0u) << c << "\n--\n" << got;
        EXPECT_EQ(Count(got, "HTTP/1.1 "), 1) << c << "\n--\n" << got;
    }
    EXPECT_EQ(fServed, 0);
    // A plain POST with Content-Length still succeeds, so the refusals above come from their
    // shapes and not from POST or `/echo` as such.
    EXPECT_EQ(Exchange("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nConnection: "
                       "close\r\n\r\nabc")
                  .substr(0, 15),
              "HTTP/1.1 200 OK");
}

// Past the limits the client gets the refusal the server was given, also while it is still
// sending: the answer is not lost to a reset.
TEST_F(HttpServer, RequestsOverTheLimitsGetTheRefusal)
{
    const std::string cases[] = {
        "GET /hello?" + std::string(1200, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
        "GET /hello HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(600, 'b') + "\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'c'),
    };
    for (const std::string& c : cases) {
        const std::string got = Exchange(c);
        // Each case exceeds exactly one of the three limits, and each must end in the refusal
        // callback's answer, with the server adding "Connection: close" itself.
        EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << got;
        EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
        EXPECT_NE(got.find("Error: #11 too long"), std::string::npos) << got;
    }
    // Four megabytes of request line: read up to the limit, answered, the rest drained.
    const int s = Connect();
    // The 4 MiB line has no line end. It is sent from another thread while this one reads, because
    // the server answers long before the client finishes sending. `shutdown` then marks the end so
    // the server's draining can finish and close.
    std::thread sender([s] {
        const std::string huge = "GET /hello?" + std::string(4 * 1024 * 1024, 'x');
        send(s, huge.data(), huge.size(), MSG_NOSIGNAL);
        shutdown(s, SHUT_WR);
    });
    const std::string got = ReadAll(s);
    sender.join();
    close(s);
    EXPECT_NE(got.find("Error: #11 too long"), std::string::npos) << got.substr(0, 200);
}

TEST_F(HttpServer, KeepAlivePipeliningHeadAndHandlerFailures)
{
    // Three requests at once on one connection: three answers, in order; HEAD without a body.
    const std::string got =
        Exchange("GET /hello HTTP/1.1\r\nHost: h\r\n\r\nGET /slow/one HTTP/1.1\r\nHost: h\r\n\r\n"
                 "HEAD /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(Count(got, "HTTP/1.1 200 OK"), 3) << got;
    const std::size_t first = got.find("hello /hello"), second = got.find("/slow/one");
    EXPECT_LT(first, second);
    EXPECT_EQ(Count(got, "hello /hello"), 1) << "the HEAD answer has no body";
    // "hello /hello" is 12 bytes, so both the GET and the body-less HEAD answer announce
    // Content-Length 12. The 9-byte "/slow/one" answer does not count here.
    EXPECT_EQ(Count(got, "Content-Length: 12"), 2);

    // HTTP/1.0 without keep-alive: one answer, then the server closes.
    bool closed = false;
    const int s = Connect();
    const std::string old = "GET /hello HTTP/1.0\r\n\r\n";
    send(s, old.data(), old.size(), 0);
    EXPECT_NE(ReadAll(s, &closed).find("hello /hello"), std::string::npos);
    EXPECT_TRUE(closed);
    close(s);

    // Compares 13 characters, the length of "HTTP/1.1 500 ". A throwing handler gives 500, an
    // unregistered method on a known path gives 405, and an unknown path gives 404.
    EXPECT_EQ(Exchange("GET /throw HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").substr(0, 13),
              "HTTP/1.1 500 ");
    EXPECT_EQ(
        Exchange("DELETE /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").substr(0, 13),
        "HTTP/1.1 405 ");
    EXPECT_EQ(
        Exchange("GET /nothing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n").substr(0, 13),
        "HTTP/1.1 404 ");
}

// A silent connection is closed once it has idled; a trickling one once its request has taken
// longer than the deadline, however steadily it trickles.
TEST_F(HttpServer, SilentAndTricklingConnectionsAreClosed)
{
    // Neither connection ever completes a request, so each must be closed with no answer at all.
    // The silent one reaches the 300 ms idle limit; the trickling one is stopped by the 400 ms
    // deadline.
    const int silent = Connect();
    const int trickling = Connect();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string request = "GET /hello?abcdefghijklmnopqrstuvwxyz";
        // `stop` lets the thread quit early once the server has closed. Sends after the close fail
        // quietly because of `MSG_NOSIGNAL`.
        for (std::size_t i = 0; i < request.size() && !stop; ++i) {
            send(trickling, &request[i], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bool silentClosed = false, tricklingClosed = false;
    EXPECT_EQ(ReadAll(silent, &silentClosed), "");
    EXPECT_EQ(ReadAll(trickling, &tricklingClosed), "");
    stop = true;
    trickle.join();
    EXPECT_TRUE(silentClosed);
    EXPECT_TRUE(tricklingClosed);
    close(silent);
    close(trickling);
    EXPECT_EQ(fServed, 0);
}

} // namespace

namespace {

// Behind nginx every request comes from 127.0.0.1: the address nginx reports in X-Real-IP then
// names the client (for the log and the per-client report limit), and only for that proxy.
TEST(HttpServerProxy, ATrustedProxyNamesTheClient)
{
    for (const char* proxy : {"127.0.0.1", "192.0.2.1"}) {
        THttpServer server(THttpLimits(), 1, 1);
        server.SetTrustedProxy(proxy);
        server.Get("/who", [](const THttpRequest& req, THttpResponse& res) {
            res.SetContent(req.remoteAddress, "text/plain");
        });
        std::string error;
        const int port = server.Bind("127.0.0.1", 0, error);
        ASSERT_GT(port, 0) << error;
        std::thread runner([&] { server.Run(); });
        const int s = ConnectTo(port);
        // A second, unfinished request follows the first. The read loop still ends, because the
        // server closes after the answer to "Connection: close".
        const std::string req = "GET /who HTTP/1.1\r\nHost: h\r\nX-Real-IP: 203.0.113.7\r\n"
                                "Connection: close\r\n\r\nGET /who HTTP/1.1\r\n";
        send(s, req.data(), req.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        close(s);
        server.Stop();
        runner.join();
        // The blank line before the body anchors the match, so the address must be the whole start
        // of the body: the header's value when the proxy matches, and the socket's own address
        // otherwise.
        const std::string expected =
            std::string(proxy) == "127.0.0.1" ? "\r\n\r\n203.0.113.7" : "\r\n\r\n127.0.0.1";
        EXPECT_NE(got.find(expected), std::string::npos) << proxy << ": " << got;
    }
}

} // namespace
