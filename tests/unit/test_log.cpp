/*
 * Exercises the process-wide TLog singleton and the siMain entry points through each destination
 * its connections string can name: a memory ring read back with WriteMemoryTo, a TCP viewer played
 * by TListener, and the default pipe. The singleton outlives every test, so the LogTest fixture
 * switches it off, clears its connections and drops the screenshot source both before and after
 * each test. Tests set connections, enable the log, write entries, then inspect what reached each
 * destination. Screenshot grabs run on the thread that owns the source object, which is why one
 * test needs a QCoreApplication and sendPostedEvents.
 */
#include "untLog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    // Dropping the screenshot source keeps any later test from reaching a callback whose captured
    // locals no longer exist.
    static void Reset()
    {
        TLog::Instance().SetEnabled(false);
        TLog::Instance().SetConnections(QString());
        TLog::Instance().SetScreenshotSource(nullptr, {});
    }

    // The mem size is counted in units of 1024 bytes: the byte-cap test below takes
    // mem(maxsize=2048) as a 2048 * 1024 byte cap.
    static void StartMemory(const QString& connections = QStringLiteral("mem(maxsize=2048)"))
    {
        TLog::Instance().SetConnections(connections);
        TLog::Instance().SetEnabled(true);
    }

    // Dumps the memory ring and splits it into its non-empty lines; WriteMemoryTo is expected to
    // succeed, so this suits only tests that set a mem destination.
    static QStringList MemoryLines()
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(TLog::Instance().WriteMemoryTo(buffer));
        return QString::fromUtf8(buffer.data()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// The event loop that runs the screenshot grabs asked on other threads.
void EnsureApplication()
{
    // Static because QCoreApplication keeps argc and argv by reference, so they must outlive the
    // application object.
    static int argc = 1;
    static char name[] = "bidlark-test";
    static char* argv[] = {name, nullptr};
    // Created once and never deleted, so every later test in the process shares the same
    // application.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Counts how often it is turned into text, so a test sees whether a call formatted anything.
struct TCountingText
{
    // Counter owned by the test; the conversion operator below bumps it each time.
    int* conversions;
    operator QString() const
    {
        ++*conversions;
        return QStringLiteral("formatted");
    }
};

// Runs the check in a child process so the singleton's first state is seen untouched; the child
// exits 0 only when the connections string is the default pipe setting and logging is off.
TEST(LogStart, ProcessStartsWithThePipeDestinationAndTheLogOff)
{
    // "threadsafe" runs the check in a newly started copy of this test, where nothing has used
    // the log yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool fresh = TLog::Instance().Connections() ==
                                   QStringLiteral("pipe(reconnect=true, reconnect.interval=1s)") &&
                               !TLog::Enabled();
            std::exit(fresh ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The connections name a memory ring but the log is never enabled, so every call must return
// before turning any argument into text.
TEST_F(LogTest, OffRecordsNothingAndFormatsNothing)
{
    TLog::Instance().SetConnections(QStringLiteral("mem(maxsize=2048)"));
    int conversions = 0;
    const TCountingText text{&conversions};
    siMain.EnterMethod(text);
    siMain.LogMessage(text);
    siMain.LogString(text, text);
    siMain.LogBool(text, true);
    siMain.LogInt(text, 1);
    siMain.LogInt64(text, 2);
    siMain.WatchInt(text, 3);
    siMain.LogSeparator();
    bool shot = false;
    QObject screen;
    TLog::Instance().SetScreenshotSource(&screen, [&] {
        shot = true;
        return QByteArray("jpeg");
    });
    // The callback sets shot; it staying false shows a disabled log never asks for an image.
    siMain.LogScreenshot(text);
    siMain.LeaveMethod(text);

    EXPECT_EQ(conversions, 0);
    EXPECT_FALSE(shot);
    EXPECT_TRUE(MemoryLines().isEmpty());
    // Nothing is stored even though a mem destination exists.
    EXPECT_EQ(TLog::Instance().MemoryBytes(), 0);
}

TEST_F(LogTest, EveryEntryKindIsOneReadableLine)
{
    StartMemory();
    QTimer object; // any QObject: its class name prefixes the method
    siMain.EnterMethod(&object, "Thread Execute");
    siMain.LogMessage("Create new thread");
    siMain.LogString("Search URL", QStringLiteral("http://x/?a=1"));
    // A value holding CR and LF comes back escaped as \r and \n, so the entry stays on one line.
    siMain.LogString("eBay Response", QStringLiteral("<a>\r\n<b/>\n</a>"));
    siMain.LogBool("bNewV", false);
    siMain.LogInt("Alert ID", -7);
    siMain.LogInt64("SecDif", Q_INT64_C(5000000000));
    siMain.WatchInt("fndC", 12);
    siMain.LogSeparator();
    siMain.LogScreenshot("SQL ERROR");
    siMain.LeaveMethod(&object, "Thread Execute");

    const QStringList lines = MemoryLines();
    // Eleven calls give eleven lines: each kind writes exactly one line.
    ASSERT_EQ(lines.size(), 11);
    const struct
    {
        const char* kind;
        const char* body;
    } expected[] = {
        {"EnterMethod", "> QTimer.Thread Execute"},
        {"Message", "  Create new thread"},
        {"String", "  Search URL = http://x/?a=1"},
        {"String", "  eBay Response = <a>\\r\\n<b/>\\n</a>"},
        {"Boolean", "  bNewV = False"},
        {"Integer", "  Alert ID = -7"},
        {"Int64", "  SecDif = 5000000000"},
        {"Watch", "  fndC = 12"},
        {"Separator", "  ----"},
        {"Screenshot", "  SQL ERROR [no screen]"},
        {"LeaveMethod", "< QTimer.Thread Execute"},
    };
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        // "yyyy-MM-dd HH:mm:ss.zzz T<n> Main <kind padded to 11> <body>"
        const QStringList head = lines[i].left(40).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The first 40 characters split on blanks give date, time, thread tag, "Main" and the
        // kind.
        ASSERT_GE(head.size(), 5);
        // Date "yyyy-MM-dd" is 10 characters, time "HH:mm:ss.zzz" is 12.
        EXPECT_EQ(head[0].size(), 10);
        EXPECT_EQ(head[1].size(), 12);
        EXPECT_TRUE(head[2].startsWith(QLatin1Char('T')));
        EXPECT_EQ(head[3], QStringLiteral("Main"));
        // Skips date, time and thread tag plus eight characters: one blank after each of those
        // three, then "Main" and its blank. With tag "T1" the tail starts at 10 + 12 + 2 + 8 = 32.
        const QString tail = lines[i].mid(head[0].size() + head[1].size() + head[2].size() + 8);
        // The kind is padded to 11 columns and followed by one blank; the body is indented two
        // blanks, or opens with > or < for method entries.
        EXPECT_TRUE(tail.startsWith(QString::fromLatin1(expected[i].kind).leftJustified(11) +
                                    QLatin1Char(' ') + QString::fromLatin1(expected[i].body)));
    }
}

TEST_F(LogTest, ScreenshotOnTheSourcesThreadKeepsTheImageOnOneLine)
{
    // maxsize=4 gives a 4096-byte ring, enough for the small image but not for the 8000-byte one.
    StartMemory(QStringLiteral("mem(maxsize=4)"));
    QObject screen;
    // Ten bytes including CR and LF; stored as base64, they cannot break the line.
    const QByteArray jpeg("\xff\xd8\n\r jpeg\n", 10);
    QByteArray next = jpeg;
    TLog::Instance().SetScreenshotSource(&screen, [&]() -> QByteArray {
        if (next == "throw")
            throw std::runtime_error("x");
        return next;
    });
    // Asked on the thread that owns screen, so the grab runs at once and the line is written
    // without an event loop.
    siMain.LogScreenshot("idHttp Error");
    next.clear();
    // An empty image and a throwing callback both give "[screenshot failed]" instead of an error
    // leaving LogScreenshot.
    siMain.LogScreenshot("empty");
    next = "throw";
    siMain.LogScreenshot("throws");
    next = QByteArray(8000, 'j'); // more than the ring holds
    siMain.LogScreenshot("large");

    const QStringList lines = MemoryLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("idHttp Error [screenshot, 10 bytes JPEG] "
                                                 "data:image/jpeg;base64,") +
                                  QString::fromLatin1(jpeg.toBase64())));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("empty [screenshot failed]")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("throws [screenshot failed]")));
    // Too large to store: the line gives only the size, with no data.
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("large [screenshot, 8000 bytes JPEG]")));
    // The memory holds more than the first image's base64 text, so that image was kept whole.
    EXPECT_GT(TLog::Instance().MemoryBytes(), jpeg.toBase64().size());
}

TEST_F(LogTest, ScreenshotAskedOnAnotherThreadIsGrabbedOnTheSourcesThread)
{
    // The grab is queued as a posted event, which needs an application object.
    EnsureApplication();
    StartMemory();
    // On the heap because the test deletes it while a grab for it is still queued.
    auto* screen = new QObject;
    std::vector<std::thread::id> grabbedOn;
    TLog::Instance().SetScreenshotSource(screen, [&] {
        grabbedOn.push_back(std::this_thread::get_id());
        return QByteArray("jpeg");
    });
    // This thread does not run its events while the worker asks: the worker must not wait.
    auto ask = [](const char* title) {
        // Each call runs LogScreenshot on a new thread and returns a future for its end.
        return std::async(std::launch::async, [title] { siMain.LogScreenshot(title); });
    };
    std::future<void> first = ask("SQL ERROR");
    // The worker finishes within 10 seconds although this thread has run no events, so
    // LogScreenshot hands off the grab instead of waiting for it.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Nothing grabbed and no line yet: the entry is written only once its grab runs.
    EXPECT_TRUE(grabbedOn.empty());
    EXPECT_TRUE(MemoryLines().isEmpty());

    // Runs the queued grab here, on the thread that created screen.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(grabbedOn.size(), 1u);
    EXPECT_EQ(grabbedOn[0], std::this_thread::get_id());
    QStringList lines = MemoryLines();
    ASSERT_EQ(lines.size(), 1);
    // The line ends with the 4-byte image as a base64 data URL.
    EXPECT_TRUE(lines[0].endsWith(
        QStringLiteral("SQL ERROR [screenshot, 4 bytes JPEG] data:image/jpeg;base64,anBlZw==")));

    // The source goes away before its grab runs: the entry is written with a note, and later
    // entries find no source.
    ASSERT_EQ(ask("before").wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Deleted while the grab asked for by "before" is still queued.
    delete screen;
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(ask("after").wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Still one grab: neither "before" nor "after" called the callback.
    EXPECT_EQ(grabbedOn.size(), 1u);
    lines = MemoryLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("before [no screen]")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("after [no screen]")));
}

TEST_F(LogTest, MemoryKeepsTheNewestEntriesWithinItsByteCap)
{
    StartMemory();
    // 2048 units of 1024 bytes, 2 097 152 bytes.
    const qint64 cap = 2048 * 1024;
    const QString filler(200, QLatin1Char('x'));
    const int count = 30000; // about 7 MB of lines
    for (int i = 0; i < count; ++i)
        siMain.LogString(QStringLiteral("entry %1").arg(i), filler);

    EXPECT_LE(TLog::Instance().MemoryBytes(), cap);
    // Not far below the cap: at most 1024 bytes of it are left unused.
    EXPECT_GT(TLog::Instance().MemoryBytes(), cap - 1024);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(TLog::Instance().WriteMemoryTo(buffer));
    // The dump is exactly the counted bytes, with nothing added.
    EXPECT_EQ(buffer.size(), TLog::Instance().MemoryBytes());
    const QStringList lines = QString::fromUtf8(buffer.data()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_LT(lines.size(), count);
    EXPECT_TRUE(lines.last().contains(QStringLiteral("entry %1 = ").arg(count - 1)));
    // Oldest first, consecutive up to the newest: only the oldest were dropped.
    const int first = count - static_cast<int>(lines.size());
    EXPECT_TRUE(lines.first().contains(QStringLiteral("entry %1 = ").arg(first)));
    EXPECT_FALSE(buffer.data().contains("entry 0 = "));

    // A smaller cap set later trims at once; an entry larger than the cap is cut to it.
    TLog::Instance().SetConnections(QStringLiteral("mem(maxsize=1)"));
    EXPECT_LE(TLog::Instance().MemoryBytes(), 1024);
    // A 5000-character value exceeds the 1024-byte cap, yet it is kept as one line cut to fit.
    siMain.LogString("big", QString(5000, QLatin1Char('y')));
    EXPECT_LE(TLog::Instance().MemoryBytes(), 1024);
    EXPECT_EQ(MemoryLines().size(), 1);
}

TEST_F(LogTest, WithoutMemoryDestinationNothingIsWritten)
{
    // An empty string, a TCP viewer and the default pipe: none of them has a memory ring.
    for (const char* connections : {"", "tcp()", "pipe(reconnect=true, reconnect.interval=1s)"}) {
        SCOPED_TRACE(connections);
        TLog::Instance().SetConnections(QString::fromLatin1(connections));
        TLog::Instance().SetEnabled(true);
        siMain.LogMessage("nowhere");
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // Without a mem destination WriteMemoryTo reports false and writes nothing to the device.
        EXPECT_FALSE(TLog::Instance().WriteMemoryTo(buffer));
        EXPECT_EQ(buffer.size(), 0);
    }
}

TEST_F(LogTest, ThreadsWritingAtOnceLeaveWholeLines)
{
    StartMemory();
    // 6 threads × 1000 rounds × 3 entries gives 18000 lines.
    constexpr int threads = 6;
    constexpr int perThread = 1000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                siMain.EnterMethod("Thread Execute");
                siMain.LogString(QStringLiteral("w%1").arg(t), QString::number(i));
                siMain.LeaveMethod("Thread Execute");
            }
        });
    }
    for (auto& w : workers)
        w.join();

    const QStringList lines = MemoryLines();
    // The exact count shows no entry was lost or split into two lines.
    ASSERT_EQ(lines.size(), threads * perThread * 3);
    for (int t = 0; t < threads; ++t) {
        // "String" padded to 11, one blank, then the body's two-blank indent: eight blanks before
        // the name.
        const QString prefix = QStringLiteral("String        w%1 = ").arg(t);
        // Walks the lines in order counting one thread's values 0, 1, 2 and so on; reaching 1000
        // means every value arrived whole and in the order that thread wrote it.
        int next = 0;
        for (const QString& line : lines) {
            const qsizetype at = line.indexOf(prefix);
            if (at >= 0 && line.mid(at + prefix.size()) == QString::number(next))
                ++next;
        }
        EXPECT_EQ(next, perThread) << "thread " << t;
    }
}

// Loopback TCP server that plays the log viewer: it listens on a port the system picks and accepts
// a single client.
class TListener
{
public:
    TListener()
    {
        fFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port stays zero, so bind takes any free port and getsockname then reads which one.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fFd, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&addr), &len);
        fPort = ntohs(addr.sin_port);
    }
    ~TListener()
    {
        if (fClient >= 0)
            ::close(fClient);
        ::close(fFd);
    }
    quint16 Port() const { return fPort; }

    // Reads until `lines` complete lines arrived or a few seconds passed.
    QStringList ReadLines(int lines)
    {
        QByteArray data;
        qsizetype complete = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (complete < lines && std::chrono::steady_clock::now() < until) {
            // Accepts the client once it knocks; 100 ms polls let the deadline be checked between
            // waits.
            if (fClient < 0) {
                pollfd p{fFd, POLLIN, 0};
                if (::poll(&p, 1, 100) == 1)
                    fClient = ::accept(fFd, nullptr, nullptr);
                continue;
            }
            pollfd p{fClient, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(fClient, chunk, sizeof chunk);
            // Stops at end of stream or a read error, returning what arrived so far.
            if (n <= 0)
                break;
            // Counts line ends only; text after the last newline is still returned as a final,
            // cut-off line.
            complete += std::count(chunk, chunk + n, '\n');
            data.append(chunk, n);
        }
        return QString::fromUtf8(data).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    int fFd = -1;
    int fClient = -1;
    quint16 fPort = 0;
};

TEST_F(LogTest, TcpSendsOneLinePerEntryToTheViewer)
{
    TListener viewer;
    // The app name makes up the first line the viewer gets, "# Bidlark log", before any entry.
    TLog::Instance().SetAppName(QStringLiteral("Bidlark"));
    TLog::Instance().SetConnections(QStringLiteral("tcp(port=%1)").arg(viewer.Port()));
    TLog::Instance().SetEnabled(true);
    siMain.LogMessage("first");
    siMain.LogString("eBay Response", QStringLiteral("two\nlines"));
    siMain.LogInt("n", 3);

    // The header plus three entries.
    const QStringList lines = viewer.ReadLines(4);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("# Bidlark log"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Message     first")));
    // The embedded newline is sent escaped, so the entry stays one line on the wire.
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("eBay Response = two\\nlines")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral("n = 3")));
}

TEST_F(LogTest, UnreachableViewerCostsOnlyTheEntry)
{
    quint16 port = 0;
    {
        // The listener closes at the end of this block, so its port has nothing listening when the
        // log connects.
        TListener gone;
        port = gone.Port();
    }
    // A TCP destination that cannot connect beside a mem() ring with no size given.
    TLog::Instance().SetConnections(QStringLiteral("tcp(port=%1), mem()").arg(port));
    TLog::Instance().SetEnabled(true);
    for (int i = 0; i < 200; ++i)
        siMain.LogInt("i", i);
    // The memory destination beside it still gets every entry.
    EXPECT_EQ(MemoryLines().size(), 200);
}

TEST_F(LogTest, ViewerThatDoesNotReadNeverStallsTheProgramNorGarblesLines)
{
    TListener viewer;
    TLog::Instance().SetConnections(QStringLiteral("tcp(port=%1)").arg(viewer.Port()));
    TLog::Instance().SetEnabled(true);
    siMain.LogMessage("hello");
    // The header and "hello": the client is now accepted, and its socket is not read again until
    // the end.
    ASSERT_EQ(viewer.ReadLines(2).size(), 2); // accepted, and from now on not read
    const QString filler(1000, QLatin1Char('z'));
    for (int i = 0; i < 20000; ++i) // about 20 MB, far beyond the socket buffers
        siMain.LogString(QStringLiteral("e%1").arg(i), filler);
    // Clearing the destinations ends logging to the viewer; the read below takes whatever was
    // queued, until the stream ends or 10 seconds pass.
    TLog::Instance().SetConnections(QString());

    const QStringList lines = viewer.ReadLines(1000000);
    ASSERT_FALSE(lines.isEmpty());
    // Fewer than all 20000 arrived, so entries were dropped instead of the program blocking on the
    // full socket.
    EXPECT_LT(lines.size(), 20000);
    // Every line that arrived whole is one entry; only the very last one may be cut off.
    static const QRegularExpression entry(QStringLiteral(" Main String +e\\d+ = z{1000}$"));
    // The last line is left out because it may be the one cut off.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(entry.match(lines[i]).hasMatch())
            << i << ": " << lines[i].left(80).toStdString();
}

} // namespace
