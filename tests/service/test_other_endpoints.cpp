/*
 * Tests a running service over HTTP, covering each area apart from searching. It checks category
 * suggestions read as XML, error reports appended to a file, and update information and installer
 * downloads (with byte ranges) read from a releases folder. It also covers HTML pages, item
 * pictures and redirect links. The fixture's tests share one `TServiceProcess` and its data
 * directory, so files written by one test remain for the next. Two further tests build a
 * `TService` in-process with their own options to check test hooks and error-report limits and
 * rotation.
 */
#include "ServiceProcess.h"
#include "ServiceTestUtil.h"
#include "cls.Service.h"
#include "untServiceText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class OtherEndpoints : public ::testing::Test
{
protected:
    // One service for the whole suite, created before the first test and deleted after the last.
    static void SetUpTestSuite() { sService = new TServiceProcess(); }
    static void TearDownTestSuite()
    {
        delete sService;
        sService = nullptr;
    }
    static TAnswer Get(const std::string& target, const std::vector<std::string>& headers = {})
    {
        return HttpGet(sService->Port(), target, headers);
    }
    static inline TServiceProcess* sService = nullptr;
};

// Walked by depth as the program does: root, list, suggestion, then Category and
// PercentItemFound, with CategoryID and CategoryName below Category.
struct TWalkedSuggestion
{
    int id = 0;
    std::string name;
    int percent = 0;
};

// Only element nodes count, so text, whitespace and comments between elements never form a level
// of the walk.
std::vector<pugi::xml_node> ElementChildren(pugi::xml_node node)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : node.children())
        if (c.type() == pugi::node_element)
            out.push_back(c);
    return out;
}

// The top two levels are taken by position and not by name: each child of the root that has
// element children is a list, and each of its children is one suggestion. Only `Category` and
// `PercentItemFound` are read. Missing fields stay 0 or empty, and XML that does not parse gives
// an empty result.
std::vector<TWalkedSuggestion> WalkSuggestions(const std::string& xml)
{
    std::vector<TWalkedSuggestion> out;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return out;
    for (pugi::xml_node e1 : ElementChildren(doc.document_element())) {
        const std::vector<pugi::xml_node> e2s = ElementChildren(e1);
        if (e2s.empty())
            continue;
        // One slot per suggestion, indexed in the same order as the elements.
        out.resize(e2s.size());
        for (std::size_t i = 0; i < e2s.size(); ++i)
            for (pugi::xml_node e3 : ElementChildren(e2s[i])) {
                const std::string n = e3.name();
                if (n == "Category") {
                    for (pugi::xml_node f : ElementChildren(e3)) {
                        if (std::string(f.name()) == "CategoryName")
                            out[i].name = f.text().get();
                        if (std::string(f.name()) == "CategoryID")
                            out[i].id = f.text().as_int();
                    }
                } else if (n == "PercentItemFound") {
                    out[i].percent = e3.text().as_int();
                }
            }
    }
    return out;
}

TEST_F(OtherEndpoints, CategorySuggestionsInTheShapeTheDialogWalks)
{
    const TAnswer a = Get(SuggestTarget("iphone 12 case"));
    ASSERT_EQ(a.status, 200);
    const std::vector<TWalkedSuggestion> s = WalkSuggestions(a.body);
    ASSERT_GE(s.size(), 2u);
    ASSERT_LE(s.size(), 10u);
    EXPECT_EQ(s[0].id, 9355);
    EXPECT_EQ(s[0].name, "Cell Phones & Smartphones");
    int sum = 0;
    for (const TWalkedSuggestion& x : s) {
        EXPECT_GT(x.id, 0);
        EXPECT_FALSE(x.name.empty());
        sum += x.percent;
    }
    EXPECT_GT(sum, 0);
    EXPECT_LE(sum, 100);
    EXPECT_NE(a.body.find("<CategoryCount>"), std::string::npos);

    // Any word gets an answer; the search signature (with an entry count) is refused here.
    EXPECT_FALSE(WalkSuggestions(Get(SuggestTarget("qwzx")).body).empty());
    // The signature is computed with an entry count of "100" folded in, as a search request would
    // carry it. This endpoint must answer that with error #2. A request with no signature at all
    // gets error #1.
    const std::string b = B64("iphone");
    const QString q = QString::fromStdString(b), k = QStringLiteral("9");
    const std::string withCount =
        "/ebayAPI/bidlark/category_suggest.php?query=" + b + "&securityHash=" +
        SignatureHash2(k, SignatureHash1(q, k, QStringLiteral("100"))).toStdString() +
        "&securityKey=9";
    EXPECT_EQ(Get(withCount).body.rfind("Error: #2 ", 0), 0u);
    EXPECT_EQ(Get("/ebayAPI/bidlark/category_suggest.php?query=" + b).body.rfind("Error: #1 ", 0),
              0u);
}

TEST_F(OtherEndpoints, ErrorReportIsRecorded)
{
    const std::string id = "6f1c2a7e-93b1-4c55-8d1e-0b9a2f3c4d5e";
    // The installation id travels base64-encoded in `t` and the code in `c`. A missing `c` gives
    // error #1, and a `t` that is not base64 gives error #5.
    const TAnswer a = Get("/register/error.php?t=" + B64(id) + "&c=18");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.rfind("OK", 0), 0u) << a.body;
    EXPECT_EQ(Get("/register/error.php?t=" + B64(id)).body.rfind("Error: #1 ", 0), 0u);
    EXPECT_EQ(Get("/register/error.php?t=@@@&c=1").body.rfind("Error: #5 ", 0), 0u);
    // A code cannot forge a second line in the record.
    Get("/register/error.php?t=" + B64(id) + "&c=7%0Afake");

    QFile file(sService->DataDir() + "/error-reports.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // Records are tab-separated, with the installation id in field 1 and the code in field 2.
    const QList<QByteArray> fields = lines[0].split('\t');
    ASSERT_GE(fields.size(), 3);
    EXPECT_EQ(fields[1].toStdString(), id);
    EXPECT_EQ(fields[2].toStdString(), "18");
    EXPECT_TRUE(lines[1].contains("7?fake"));
}

TEST_F(OtherEndpoints, UpdateInformationAndInstallerComeFromTheReleasesFolder)
{
    // Nothing published: the running version, so that no update is offered.
    EXPECT_EQ(Get("/updates.php?ABB=123").body,
              "Version: 2.0.0.63\r\nNotes: No newer release is published.\r\n");
    EXPECT_EQ(Get("/download/Bidlark.exe?ABB=17").status, 404);

    const QString releases = sService->DataDir() + "/releases";
    for (const char* v : {"2.0.0.64", "2.0.0.9", "2.0.0.100", "notes"})
        QDir().mkpath(releases + "/" + v);
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    QByteArray installer;
    // 300000 bytes of varied binary content, so the byte-for-byte comparisons catch truncation or
    // text conversion.
    for (int i = 0; i < 300000; ++i)
        installer += static_cast<char>(i * 7);
    write(releases + "/2.0.0.100/Bidlark.exe", installer);
    write(releases + "/2.0.0.100/notes.txt", "Faster search\nsecond line ignored\n");
    write(releases + "/2.0.0.100/reply-extra.txt", "Size: 300000\n");
    write(releases + "/2.0.0.64/Bidlark.exe", "old");

    // Only the first line of notes.txt is used. reply-extra.txt is appended verbatim, keeping its
    // bare "\n" after the "\r\n" lines.
    EXPECT_EQ(Get("/updates.php?ABB=123").body,
              "Version: 2.0.0.100\r\nNotes: Faster search\r\nSize: 300000\n");
    const TAnswer d = Get("/download/Bidlark.exe?ABB=17");
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.body.size(), static_cast<std::size_t>(installer.size()));
    // `EXPECT_TRUE` on `==` keeps a failure from printing two 300 KB bodies.
    EXPECT_TRUE(d.body == installer.toStdString());
    // The Linux installer has its own path; a release without one has none to give.
    EXPECT_EQ(Get("/download/bidlark-linux.run?ABB=3").status, 404);
    write(releases + "/2.0.0.100/bidlark-linux.run", "#!/bin/sh\n");
    const TAnswer l = Get("/download/bidlark-linux.run?ABB=3");
    EXPECT_EQ(l.status, 200);
    EXPECT_EQ(l.body, "#!/bin/sh\n");
    // The HEAD request reports the full 300000-byte length with an empty body.
    const TAnswer head = HttpGet(sService->Port(), "/download/Bidlark.exe?ABB=17", {}, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), "300000");
    EXPECT_TRUE(head.body.empty());

    // Resumed downloads: one range each; past the end is 416 with the size, not a broken 206.
    const std::string all = installer.toStdString();
    const struct
    {
        const char* range;
        int status;
        const char* contentRange;
        std::size_t from, length;
    } ranges[] = {
        {"bytes=0-99", 206, "bytes 0-99/300000", 0, 100},
        {"bytes=299990-", 206, "bytes 299990-299999/300000", 299990, 10},
        {"bytes=-5", 206, "bytes 299995-299999/300000", 299995, 5},
        {"bytes=1000-999999", 206, "bytes 1000-299999/300000", 1000, 299000},
        {"bytes=300000-", 416, "bytes */300000", 0, 0},
        {"bytes=5000000-5000001", 416, "bytes */300000", 0, 0},
        {"bytes=0-1,5-6", 200, "", 0, 300000},
        {"pages=1-2", 200, "", 0, 300000},
    };
    for (const auto& r : ranges) {
        const TAnswer a = Get("/download/Bidlark.exe?ABB=17", {std::string("Range: ") + r.range});
        EXPECT_EQ(a.status, r.status) << r.range;
        EXPECT_EQ(a.Header("content-range"), r.contentRange) << r.range;
        if (r.status != 416) {
            EXPECT_TRUE(a.body == all.substr(r.from, r.length)) << r.range;
        }
    }

    // After a 416 the connection carries on with the next request.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(sService->Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string two = "GET /download/Bidlark.exe HTTP/1.1\r\nHost: h\r\nRange: "
                            "bytes=400000-\r\n\r\nGET /updates.php HTTP/1.1\r\nHost: h\r\n"
                            "Connection: close\r\n\r\n";
    ASSERT_EQ(send(s, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    close(s);
    EXPECT_EQ(got.rfind("HTTP/1.1 416 ", 0), 0u) << got;
    EXPECT_NE(got.find("HTTP/1.1 200 OK"), std::string::npos) << got;
    EXPECT_NE(got.find("Version: 2.0.0.100"), std::string::npos) << got;
}

TEST_F(OtherEndpoints, PagesPicturesAndItemLinks)
{
    for (const char* page :
         {"/", "/share/", "/donate/", "/tutorial/", "/program_recommended_links.php"}) {
        const TAnswer a = Get(page);
        EXPECT_EQ(a.status, 200) << page;
        EXPECT_EQ(a.Header("content-type").rfind("text/html", 0), 0u) << page;
        EXPECT_NE(a.body.find("</html>"), std::string::npos) << page;
    }

    // `Changed` replaces the `maxEntries` value in the search target so that exactly two items
    // come back.
    const TSearchAnswer w = ReadAnswer(Get(Changed(SearchTarget("nikon"), "maxEntries", "2")).body);
    ASSERT_EQ(w.items.size(), 2u);
    const std::string id = w.items[0].ebayId.toStdString();

    // The program keeps the picture address without "http://".
    const std::string host = "127.0.0.1:" + std::to_string(sService->Port());
    const std::string base = "http://" + host;
    const TAnswer pic = Get(w.items[0].picture.toStdString().substr(host.size()));
    EXPECT_EQ(pic.status, 200);
    EXPECT_EQ(pic.Header("content-type"), "image/png");
    // The body must start with the PNG file signature, and the second item's picture must differ
    // from the first.
    EXPECT_EQ(pic.body.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_NE(pic.body, Get(w.items[1].picture.toStdString().substr(host.size())).body)
        << "every item has its own picture";

    const TAnswer page = Get("/item/" + id);
    EXPECT_EQ(page.status, 200);
    std::string escapedTitle;
    // The item page must show the title with '&' written as "&amp;"; no other character is escaped
    // in this check.
    for (char c : w.items[0].title.toStdString())
        escapedTitle += c == '&' ? std::string("&amp;") : std::string(1, c);
    EXPECT_NE(page.body.find(escapedTitle), std::string::npos);
    EXPECT_EQ(Get("/item/123").status, 404);

    const TAnswer rover =
        Get("/rover/1/711-53200-19255-0/1?icep_ff3=2&pub=5575&toolid=10001&campid=5336&"
            "customid=&item=" +
            id + "&ipn=psmain");
    // Of the query parameters, `item` picks the item; the answer is a 302 to that item's page on
    // the same host.
    EXPECT_EQ(rover.status, 302);
    EXPECT_EQ(rover.Header("location"), base + "/item/" + id);
}

TEST(TestHooks, AreAbsentWithoutTheFlag)
{
    QTemporaryDir dir;
    // Each pass builds a fresh service in the same temporary directory. The hook path answers "OK"
    // only with `testHooks` set and is 404 without it.
    for (bool hooks : {false, true}) {
        TServiceOptions o;
        o.port = 0;
        o.dataDir = dir.path().toStdString();
        o.testHooks = hooks;
        o.threads = 4;
        TService service(o);
        std::string error;
        const int port = service.Bind(error);
        ASSERT_GT(port, 0);
        std::thread runner([&] { service.Run(); });
        const TAnswer a = HttpGet(port, "/_test/advance?seconds=60");
        EXPECT_EQ(a.status, hooks ? 200 : 404);
        if (hooks) {
            EXPECT_EQ(a.body, "OK");
        }
        service.Stop();
        runner.join();
    }
}

} // namespace

namespace {

// A flood of reports from one address is answered 429 and not stored; the record rotates at its
// size, keeping a few older files; every line is valid UTF-8 whatever the client sent.
TEST(ErrorReports, AreLimitedRotatedAndValidUtf8)
{
    QTemporaryDir dir;
    TServiceOptions o;
    o.port = 0;
    o.dataDir = dir.path().toStdString();
    o.threads = 2;
    // With 7 reports allowed per minute, the eighth and ninth requests get 429 and are not stored.
    // Files are rotated at 600 bytes, and three are kept.
    o.reportsPerMinute = 7;
    o.reportFileBytes = 600;
    o.reportFilesKept = 3;
    TService service(o);
    std::string error;
    const int port = service.Bind(error);
    ASSERT_GT(port, 0) << error;
    std::thread runner([&] { service.Run(); });

    // "a" plus 150 two-byte letters is 301 bytes.
    std::string installation = "a"; // then 150 two-byte letters: a cut at 200 bytes splits one
    for (int i = 0; i < 150; ++i)
        installation += "\xc3\xa9";
    std::vector<int> statuses;
    for (int i = 0; i < 9; ++i)
        statuses.push_back(HttpGet(port, "/register/error.php?t=" + B64(installation) +
                                             "&c=" + std::to_string(i) + "%ff%fe%01%1b[31m")
                               .status);
    service.Stop();
    runner.join();
    EXPECT_EQ(statuses, std::vector<int>({200, 200, 200, 200, 200, 200, 200, 429, 429}));

    QStringList lines;
    // Files are read oldest first, so `lines` is in the order the reports were stored.
    for (const char* name : {"error-reports.txt.2", "error-reports.txt.1", "error-reports.txt"}) {
        QFile f(dir.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_LE(f.size(), 600) << name;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            EXPECT_TRUE(IsValidUtf8(line.toStdString())) << line.toStdString();
            for (char c : line)
                EXPECT_TRUE(c == '\t' || static_cast<unsigned char>(c) >= 0x20);
            lines << QString::fromUtf8(line);
        }
    }
    EXPECT_FALSE(QFile::exists(dir.path() + "/error-reports.txt.3"));
    // Seven stored, two lines a file, three files kept: the two oldest went with the rotation.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.first().split('\t').value(2), QStringLiteral("2????[31m"));
    EXPECT_EQ(lines.last().split('\t').value(2), QStringLiteral("6????[31m"));
    EXPECT_TRUE(lines.first().split('\t').value(1).startsWith(QStringLiteral("a\u00e9\u00e9")));
}

} // namespace
