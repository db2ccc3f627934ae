/*
 * These tests run the search service as a separate process and send it HTTP GET requests on the
 * loopback address. They check the XML answers the program reads: their shape, the listings they
 * return, the filters, keyword syntax and gzip handling, and which error each refused or malformed
 * request gets. The SearchEndpoint tests share one process for the whole suite and never move its
 * clock. SlowClients starts its own process with small thread and timeout settings. MarketClock
 * starts a fresh process for each test so that advancing the market clock cannot affect other
 * tests.
 */
#include "LongestRequests.h"
#include "ServiceProcess.h"
#include "ServiceTestUtil.h"
#include "untKeywordQuery.h"
#include "untServiceText.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Converts an answer's time string to milliseconds so times can be compared and subtracted. A bad
// string is recorded as a test failure but does not abort the test; it yields 0, so the
// comparisons that follow still run.
std::int64_t Ms(const QString& ebayTime)
{
    const auto ms = ParseEbayTimeMs(ebayTime.toStdString());
    EXPECT_TRUE(ms) << "not an eBay time: '" << ebayTime.toStdString() << "'";
    return ms.value_or(0);
}

// Inflates a gzip body in 64 KiB chunks. Adding 16 to MAX_WBITS makes zlib expect a gzip header
// rather than a raw zlib stream. The result is empty unless init succeeds and exactly one complete
// stream is decoded, so truncated, corrupt or plain input reads as an answer with no items.
std::string Gunzip(const std::string& data)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return {};
    std::string out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // Appends only what inflate produced in this round. For example, if 1000 bytes of the
        // 65536-byte buffer are still free, 64536 bytes are appended.
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    // Z_STREAM_END is the only success; any other code that ended the loop, such as a data error,
    // discards the partial output.
    return rc == Z_STREAM_END ? out : std::string();
}

int Connect(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The service is created before the first test of this suite and deleted after the last. Every
// test here therefore shares one process and its market state.
class SearchEndpoint : public ::testing::Test
{
protected:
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
    // Fetches and parses a search, checking with non-fatal EXPECTs: status 200, no "Error: #"
    // protocol refusal, well-formed XML and no reported problem. Parsing and returning continue
    // even when a check fails. When raw is given, the unparsed body is copied out so callers can
    // inspect per-item elements through ItemElements.
    static TSearchAnswer Search(const TAlert& alert, std::string* raw = nullptr)
    {
        const TAnswer a = Get(SearchTarget(alert));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body.find("Error: #"), std::string::npos) << a.body.substr(0, 200);
        const TSearchAnswer w = ReadAnswer(a.body);
        EXPECT_TRUE(w.wellFormed) << a.body.substr(0, 200);
        EXPECT_TRUE(w.problem.isEmpty()) << w.problem.toStdString();
        if (raw)
            *raw = a.body;
        return w;
    }
    static TSearchAnswer Search(const std::string& keywords)
    {
        return Search(SearchAlert(keywords));
    }
    // A missing total reads as -1. A non-numeric total reads as 0 through QString::toLongLong, so
    // either way any check for a positive count fails.
    static qint64 Total(const TSearchAnswer& w) { return w.totalItems.value_or("-1").toLongLong(); }
    // Inline so the static pointer needs no separate definition; it is null outside the suite's
    // lifetime.
    static inline TServiceProcess* sService = nullptr;
};

TEST_F(SearchEndpoint, AnswerHasTheShapeTheProgramWalks)
{
    std::string raw;
    const TSearchAnswer w = Search(SearchAlert("ipod nano"), &raw);
    // Every later time check is made against this answer timestamp.
    ASSERT_FALSE(w.timestamp.isEmpty()) << "root child 0 must be Timestamp";
    const std::int64_t ts = Ms(w.timestamp);
    // The test expects a full page of 100 listings for this common query.
    ASSERT_EQ(w.items.size(), 100u);
    EXPECT_GT(Total(w), 100) << "a typical query has more than 100 matches";

    // The same keyword parser is run locally so that each returned title can be checked against
    // the query's meaning.
    const TKeywordQuery query = TKeywordQuery::Parse("ipod nano");
    const auto elements = ItemElements(raw);
    // ItemElements must list items in the same order as w.items, so that index i refers to the
    // same listing in both.
    ASSERT_EQ(elements.size(), w.items.size());
    int endingWithinHour = 0, auctions = 0, fixed = 0;
    std::set<QString> ids;
    for (std::size_t i = 0; i < w.items.size(); ++i) {
        const TSearchItem& it = w.items[i];
        ids.insert(it.ebayId);
        EXPECT_TRUE(query.Matches(it.title.toStdString())) << it.title.toStdString();
        EXPECT_EQ(it.currency, QStringLiteral("USD"));
        EXPECT_FALSE(it.price.isEmpty());
        EXPECT_FALSE(it.bidCount.isEmpty());
        EXPECT_LE(it.picture.size(), 75) << "the program stores at most 75 characters";
        // Item links point back at the test service's own port, not at an outside site.
        EXPECT_EQ(
            it.itemUrl,
            QStringLiteral("http://127.0.0.1:%1/item/%2").arg(sService->Port()).arg(it.ebayId));
        // Each listing must already have started and must still be running at the answer's
        // timestamp.
        const std::int64_t start = Ms(it.startTime), end = Ms(it.endTime);
        EXPECT_LE(start, ts);
        EXPECT_GT(end, ts);
        // Start times must use the fixed 24-character form.
        EXPECT_EQ(it.startTime.size(), 24);
        // 3600 * 1000 ms is one hour. A ListingType of "Chinese" counts as an auction, and
        // anything else as fixed price.
        endingWithinHour += end - ts < 3600 * 1000 ? 1 : 0;
        (elements[i].at("ListingType") == "Chinese" ? auctions : fixed)++;
    }
    EXPECT_EQ(ids.size(), w.items.size()) << "item ids are unique";
    EXPECT_GT(endingWithinHour, 0);
    EXPECT_GT(auctions, 0);
    EXPECT_GT(fixed, 0);
    // The default mode sorts listings by end time, soonest first.
    for (std::size_t i = 1; i < w.items.size(); ++i)
        EXPECT_LE(Ms(w.items[i - 1].endTime), Ms(w.items[i].endTime)) << "EndDate order";
}

TEST_F(SearchEndpoint, BuyItNowModeGivesNewestFixedPriceListings)
{
    TAlert a = SearchAlert("lego technic");
    // Search type 1 is the buy-it-now mode: every listing is FixedPriceItem with a buy-now price,
    // sorted newest start first.
    a.SetSearchType(1);
    std::string raw;
    const TSearchAnswer w = Search(a, &raw);
    ASSERT_FALSE(w.items.empty());
    const std::int64_t ts = Ms(w.timestamp);
    int startedWithinHour = 0;
    for (const auto& e : ItemElements(raw))
        EXPECT_EQ(e.at("ListingType"), "FixedPriceItem");
    for (const TSearchItem& it : w.items) {
        EXPECT_FALSE(it.buyNowPrice.isEmpty());
        startedWithinHour += ts - Ms(it.startTime) < 3600 * 1000 ? 1 : 0;
    }
    EXPECT_GT(startedWithinHour, 0);
    for (std::size_t i = 1; i < w.items.size(); ++i)
        EXPECT_GE(Ms(w.items[i - 1].startTime), Ms(w.items[i].startTime));
}

TEST_F(SearchEndpoint, EachKeyChangesTheAnswer)
{
    const TSearchAnswer all = Search("camera");
    const qint64 total = Total(all);

    // The default form of Changed keeps the target acceptable to the service; the form with false,
    // used in RefusedRequestsSayWhy, draws error #2 instead.
    const TAnswer seven = Get(Changed(SearchTarget("camera"), "maxEntries", "7"));
    const TSearchAnswer s = ReadAnswer(seven.body);
    EXPECT_EQ(s.items.size(), 7u);
    // The total counts every match, not only the 7 returned, so it must exceed the page size.
    EXPECT_GT(Total(s), 7);

    // Each country must price every listing in its own currency.
    for (const auto& [country, currency] :
         std::vector<std::pair<QString, QString>>{{"United Kingdom", "GBP"},
                                                  {"India", "INR"},
                                                  {"France", "EUR"},
                                                  {"Singapore", "SGD"}}) {
        TAlert a = SearchAlert("camera");
        a.SetCountry(country);
        const TSearchAnswer w = Search(a);
        ASSERT_FALSE(w.items.empty()) << country.toStdString();
        for (const TSearchItem& it : w.items)
            EXPECT_EQ(it.currency, currency) << country.toStdString();
    }

    TAlert priced = SearchAlert("camera");
    priced.SetMinPrice(QStringLiteral("100"));
    priced.SetMaxPrice(QStringLiteral("250.50"));
    const TSearchAnswer p = Search(priced);
    ASSERT_FALSE(p.items.empty());
    // A price range narrows the total below the unfiltered one, and each price falls within 100 to
    // 250.5 inclusive.
    EXPECT_LT(Total(p), total);
    for (const TSearchItem& it : p.items) {
        EXPECT_GE(it.price.toDouble(), 100.0);
        EXPECT_LE(it.price.toDouble(), 250.5);
    }

    TAlert payPal = SearchAlert("camera");
    payPal.SetListedinPaypal(true);
    std::string raw;
    const TSearchAnswer pp = Search(payPal, &raw);
    EXPECT_LT(Total(pp), total);
    for (const auto& e : ItemElements(raw))
        EXPECT_EQ(e.at("PaymentMethods"), "PayPal");

    TAlert desc = SearchAlert("camera");
    desc.SetSearchDescription(true);
    // Searching descriptions as well as titles can only widen the matches for the same word.
    EXPECT_GT(Total(Search(desc)), total) << "some listings name the word only in a description";

    TAlert cat = SearchAlert("camera");
    cat.SetCategoryID(15032); // a parent: its two children qualify
    cat.SetUseCategory(true);
    Search(cat, &raw);
    const auto c = ItemElements(raw);
    ASSERT_FALSE(c.empty());
    for (const auto& e : c)
        EXPECT_TRUE(e.at("PrimaryCategoryID") == "9355" || e.at("PrimaryCategoryID") == "20349")
            << e.at("PrimaryCategoryID");

    TAlert onlyCategory = SearchAlert("");
    onlyCategory.SetCategoryID(31387);
    onlyCategory.SetUseCategory(true);
    Search(onlyCategory, &raw);
    const auto oc = ItemElements(raw);
    ASSERT_FALSE(oc.empty()) << "a category alone is a search";
    for (const auto& e : oc)
        EXPECT_EQ(e.at("PrimaryCategoryID"), "31387");
}

TEST_F(SearchEndpoint, TitlesFollowTheKeywordSyntax)
{
    for (const char* words : {"(ipod,iphone) -nano", "\"red case\" ipod", "guitar*",
                              "-(new,used) vinyl", "ipod, dock", "zxqv"}) {
        // Each syntax form must find something, and every returned title must satisfy the locally
        // parsed query.
        const TSearchAnswer w = Search(words);
        ASSERT_FALSE(w.items.empty()) << words;
        const TKeywordQuery q = TKeywordQuery::Parse(words);
        for (const TSearchItem& it : w.items)
            EXPECT_TRUE(q.Matches(it.title.toStdString()))
                << words << ": " << it.title.toStdString();
    }
    // A query that excludes its own word has no matches, and says so.
    const TSearchAnswer none = Search("ipod -ipod");
    EXPECT_TRUE(none.items.empty());
    // An empty result still reports a total, as the string "0".
    EXPECT_EQ(none.totalItems.value_or(QString()), QStringLiteral("0"));
}

// A client that accepts every encoding (as libcurl may say) gets gzip, compressed once.
TEST_F(SearchEndpoint, CompressedOnlyWithGzip)
{
    // The client offers gzip among others. Gunzip accepts only a single complete gzip stream, so
    // getting 100 items back shows the body was compressed exactly once.
    const TAnswer zipped = Get(SearchTarget("ipod"), {"Accept-Encoding: deflate, gzip, br, zstd"});
    ASSERT_EQ(zipped.status, 200);
    EXPECT_EQ(zipped.Header("content-encoding"), "gzip");
    EXPECT_EQ(ReadAnswer(Gunzip(zipped.body)).items.size(), 100u);

    // With gzip not offered, neither a plain page nor a search answer is compressed.
    const TAnswer plain = Get("/tutorial/", {"Accept-Encoding: br"});
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.Header("content-encoding"), "");
    EXPECT_EQ(Get(SearchTarget("ipod"), {"Accept-Encoding: br"}).Header("content-encoding"), "");
}

TEST_F(SearchEndpoint, RefusedRequestsSayWhy)
{
    const std::string good = SearchTarget("ipod");
    // unsigned_ changes or, with nullopt, removes a key without keeping the target acceptable;
    // signed_ changes a value and keeps it acceptable. Removing a key gives #1 rather than #2.
    auto unsigned_ = [&](const std::string& key, const std::optional<std::string>& value) {
        return Changed(good, key, value, false);
    };
    auto signed_ = [&](const std::string& key, const std::string& value) {
        return Changed(good, key, value);
    };
    // Each list has one more entry than its limit, since i runs from 0 to the limit inclusive. A
    // limit of 3 would give "w0 w1 w2 w3 " and "(w0,w1,w2,w3,", and the closing ")" is added when
    // the target is built.
    std::string manyTerms, manyAlternatives = "(";
    for (std::size_t i = 0; i <= TKeywordQuery::kMaxTerms; ++i)
        manyTerms += "w" + std::to_string(i) + " ";
    for (std::size_t i = 0; i <= TKeywordQuery::kMaxAlternatives; ++i)
        manyAlternatives += "w" + std::to_string(i) + ",";
    // Each case pairs a target with the start of the expected body. rfind(prefix, 0) == 0 is a
    // starts-with test.
    const struct
    {
        std::string target;
        const char* prefix;
    } cases[] = {
        {unsigned_("securityKey", "816"), "Error: #2 "},
        {unsigned_("maxEntries", "99"), "Error: #2 "},
        {unsigned_("query", "aXBvZQ=="), "Error: #2 "},
        {unsigned_("query", std::nullopt), "Error: #1 missing key query"},
        {unsigned_("securityHash", std::nullopt), "Error: #1 missing key securityHash"},
        {unsigned_("securityKey", std::nullopt), "Error: #1 missing key securityKey"},
        {unsigned_("maxEntries", std::nullopt), "Error: #1 missing key maxEntries"},
        {"/ebayAPI/bidlark/bidlark.php", "Error: #1 "},
        {signed_("securityKey", "2999000"), "Error: #3 "},
        {signed_("securityKey", "0815"), "Error: #3 "},
        {signed_("securityKey", "-1"), "Error: #3 "},
        {signed_("maxEntries", "0"), "Error: #4 "},
        {signed_("maxEntries", "-5"), "Error: #4 "},
        {signed_("maxEntries", "201"), "Error: #4 "},
        {signed_("maxEntries", "99999999999999999999"), "Error: #4 "},
        {signed_("maxEntries", "ten"), "Error: #4 "},
        {signed_("siteID", "1"), "Error: #6 "},
        {signed_("siteID", "abc"), "Error: #6 "},
        {signed_("descriptionSearch", "maybe"), "Error: #7 "},
        {signed_("categoryID", "shoes"), "Error: #8 "},
        {good + "&query=aXBvZA==", "Error: #9 "},
        {signed_("itemType", "Everything"), "Error: #7 "},
        {signed_("itemSort", "Random"), "Error: #7 "},
        {signed_("paymentMethod", "Cash"), "Error: #7 "},
        {SearchTarget(manyTerms), "Error: #10 "},
        {SearchTarget(manyAlternatives + ")"), "Error: #10 "},
    };
    // Refusals still answer with status 200; the reason is carried in the body's "Error: #n" text.
    for (const auto& c : cases) {
        const TAnswer a = Get(c.target);
        EXPECT_EQ(a.status, 200) << c.target.substr(0, 200);
        EXPECT_EQ(a.body.rfind(c.prefix, 0), 0u)
            << c.target.substr(0, 200) << "\n  answered: " << a.body;
    }
}

// These requests are well-formed and accepted, but the search itself fails. The answer is then the
// XML Errors shape with one error, not an "Error: #" text.
TEST_F(SearchEndpoint, RejectedSearchesGetTheErrorsShape)
{
    const struct
    {
        const char* min;
        const char* max;
        int category;
        const char* code;
    } cases[] = {
        {"50", "10", 0, "18"},
        {"abc", "", 0, "17"},
        {"", "1,5", 0, "17"},
        {"", "", 999, "37"},
    };
    for (const auto& c : cases) {
        TAlert a = SearchAlert("ipod");
        a.SetMinPrice(QString::fromLatin1(c.min));
        a.SetMaxPrice(QString::fromLatin1(c.max));
        a.SetCategoryID(c.category);
        // The category filter is switched on only for a positive category; 0 leaves it off.
        a.SetUseCategory(c.category > 0);
        const TAnswer raw = Get(SearchTarget(a));
        ASSERT_EQ(raw.status, 200);
        const TSearchAnswer w = ReadAnswer(raw.body);
        ASSERT_TRUE(w.hasErrors) << raw.body;
        EXPECT_FALSE(w.timestamp.isEmpty());
        // The first and last "<Errors>" coincide, so the element appears exactly once (hasErrors
        // rules out none).
        EXPECT_EQ(raw.body.find("<Errors>"), raw.body.rfind("<Errors>")) << "one error";
        EXPECT_EQ(w.error.ErrorCode, QString::fromLatin1(c.code));
        EXPECT_EQ(w.error.SeverityCode, QStringLiteral("Error"));
        EXPECT_FALSE(w.error.ShortMessage.isEmpty());
        EXPECT_FALSE(w.error.LongMessage.isEmpty());
    }
    // No keywords and no category: nothing to search for.
    EXPECT_EQ(ReadAnswer(Get(SearchTarget("")).body).error.ErrorCode, QStringLiteral("10"));
}

TEST_F(SearchEndpoint, MalformedRequestsGetClearAnswersAndTheServerCarriesOn)
{
    QString binary;
    // Builds 600 characters cycling through byte values with (i*37+11)&0xFF; for example, i=0
    // gives 11 and i=1 gives 48.
    for (int i = 0; i < 600; ++i)
        binary += QChar(static_cast<char16_t>((i * 37 + 11) & 0xFF));
    TAlert bin = SearchAlert("");
    bin.SetKeywords(binary);
    // An empty bodyStart matches any body, because rfind("", 0) is 0; those cases check only the
    // status.
    const struct
    {
        std::string target;
        int status;
        const char* bodyStart;
    } cases[] = {
        {SearchTarget(bin), 200, "<?xml"},
        // Long, but within what the program may send: read, and refused for what it lacks.
        {"/ebayAPI/bidlark/bidlark.php?query=" + std::string(900000, 'A'), 200, "Error: #1 "},
        // Longer than any address of the program: the protocol's refusal, not a bare HTTP error.
        {"/ebayAPI/bidlark/bidlark.php?query=" + std::string(1100000, 'A'), 200, "Error: #11 "},
        {"/ebayAPI/bidlark/bidlark.php?" + std::string(3000, '&'), 200, "Error: #1 "},
        {"/ebayAPI/bidlark/bidlark.php?query", 200, "Error: #1 "},
        {"/ebayAPI/bidlark/bidlark.php?query=%00%ff%&maxEntries=%zz", 200, "Error: #1 "},
        {"/ebayAPI/bidlark/bidlark.php?=&==&=x", 200, "Error: #1 "},
        {"/ebayAPI/bidlark/category_suggest.php?query=!!!&securityHash=x&securityKey=1", 200,
         "Error: #2 "},
        {"/register/error.php", 200, "Error: #1 "},
        {"/img/99999999999999999999999.png", 404, ""},
        {"/img/../../etc/passwd", 404, ""},
        {"/item/abc", 404, ""},
        {"/rover/1/711-53200-19255-0/1?item=-3", 404, ""},
        {"/_test/advance?seconds=-1", 400, "Error: "},
        {"/no/such/page", 404, ""},
    };
    for (const auto& c : cases) {
        // RawGet sends the target as written, and a.error is printed to explain a failed exchange.
        const TAnswer a = RawGet(sService->Port(), c.target);
        EXPECT_EQ(a.status, c.status) << c.target.substr(0, 120) << " " << a.error;
        EXPECT_EQ(a.body.rfind(c.bodyStart, 0), 0u)
            << c.target.substr(0, 120) << "\n  answered: " << a.body.substr(0, 200);
    }
    // Header lines are short but not few: a request may not grow without end.
    std::vector<std::string> many;
    // Ten thousand header lines of about 55 characters each, roughly half a megabyte, must be
    // refused with #11 in the body rather than by dropping the connection.
    for (int i = 0; i < 10000; ++i)
        many.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(40, 'y'));
    const TAnswer flood = Get("/tutorial/", many);
    EXPECT_EQ(flood.status, 200);
    EXPECT_EQ(flood.body.rfind("Error: #11 ", 0), 0u) << flood.body.substr(0, 200);
    // Broken binary keywords still come back as well-formed XML.
    EXPECT_TRUE(ReadAnswer(Get(SearchTarget(bin)).body).wellFormed);
    EXPECT_EQ(Get(SearchTarget("ipod")).status, 200);
}

// Every search the program can send is read and answered, the longest ones included.
TEST_F(SearchEndpoint, LongestProgramSearchesAreAnswered)
{
    // Each of the longest alerts must be read in full and must yield at least one listing with no
    // refusal or problem.
    for (const auto& [name, alert] : LongestAlerts()) {
        const TAnswer a = Get(SearchTarget(alert));
        ASSERT_EQ(a.status, 200) << name.toStdString() << " " << a.error;
        EXPECT_EQ(a.body.find("Error: #"), std::string::npos)
            << name.toStdString() << ": " << a.body.substr(0, 200);
        const TSearchAnswer w = ReadAnswer(a.body);
        EXPECT_TRUE(w.problem.isEmpty()) << name.toStdString();
        EXPECT_FALSE(w.items.empty()) << name.toStdString();
    }
}

// Connections that send half a request and then nothing, or trickle a byte now and then: many
// more of them than the service has worker threads. A real request is served at once while they
// are all open, and each is closed once it has idled, or its request has taken too long.
TEST(SlowClients, CannotHangTheServer)
{
    // Two worker threads against 150 idle or slow connections: a server that gave each connection
    // a thread until its request completed would not serve the real request below.
    TServiceProcess service({"--threads", "2", "--request-timeout", "1", "--idle-timeout", "0.5"});
    std::vector<int> sockets;
    // i%3==0 sends nothing; the others send an unfinished request line, and i%3==1 also gets the
    // trickle. That makes 50 connections of each kind.
    for (int i = 0; i < 150; ++i) {
        const int s = Connect(service.Port());
        ASSERT_GE(s, 0);
        if (i % 3 != 0) {
            const char partial[] = "GET /ebayAPI/bidlark/bidlark.php?query=";
            ASSERT_GT(send(s, partial, sizeof partial - 1, 0), 0);
        }
        sockets.push_back(s);
    }
    std::atomic<bool> stopTrickle{false};
    // Up to 30 rounds, 100 ms apart, of one byte to each trickling socket. MSG_NOSIGNAL turns a
    // write after the server's close into an error instead of SIGPIPE, and MSG_DONTWAIT keeps a
    // full buffer from blocking the thread.
    std::thread trickle([&] {
        for (int round = 0; round < 30 && !stopTrickle; ++round) {
            for (std::size_t i = 0; i < sockets.size(); ++i)
                if (i % 3 == 1)
                    send(sockets[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Sent while all 150 connections are still open.
    const TAnswer a = HttpGet(service.Port(), SearchTarget("ipod"));
    EXPECT_EQ(a.status, 200);
    stopTrickle = true;
    trickle.join();
    // The server has closed every one of them (a reset when the trickle wrote after the close).
    int closed = 0;
    for (int s : sockets) {
        // A 5-second receive timeout makes a socket the server left open end with an error other
        // than reset, so it is not counted.
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[256];
        // Drains whatever the server wrote before closing, until end of stream or an error.
        while (true) {
            const ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0) {
                // An orderly end of stream or a reset both count as closed by the server.
                closed += n == 0 || errno == ECONNRESET ? 1 : 0;
                break;
            }
        }
        close(s);
    }
    EXPECT_EQ(closed, 150);
}

// A fresh service for each test, since these tests move the market clock.
class MarketClock : public ::testing::Test
{
protected:
    TServiceProcess fService;
    // The same search as SearchEndpoint's, with maxEntries replaced; the answer is parsed without
    // the status or error checks.
    TSearchAnswer Search(const TAlert& a, const std::string& maxEntries = "100",
                         std::string* raw = nullptr)
    {
        const TAnswer r =
            HttpGet(fService.Port(), Changed(SearchTarget(a), "maxEntries", maxEntries));
        if (raw)
            *raw = r.body;
        return ReadAnswer(r.body);
    }
};

TEST_F(MarketClock, ListingsEndStartAndBidsRise)
{
    const TAlert auctions = SearchAlert("rolex");
    const TSearchAnswer before = Search(auctions);
    TAlert bin = auctions;
    bin.SetSearchType(1);
    const TSearchAnswer binBefore = Search(bin);
    ASSERT_FALSE(before.items.empty());
    ASSERT_FALSE(binBefore.items.empty());
    const std::int64_t ts0 = Ms(before.timestamp);

    // Moves the service clock two hours, so the next timestamp must be at least 7,200,000 ms
    // later.
    fService.Advance(2 * 3600);
    const TSearchAnswer after = Search(auctions);
    const TSearchAnswer binAfter = Search(bin);
    const std::int64_t ts1 = Ms(after.timestamp);
    EXPECT_GE(ts1 - ts0, 2 * 3600 * 1000);

    std::set<QString> now;
    for (const TSearchItem& it : after.items)
        now.insert(it.ebayId);
    // Any listing whose end time is not after the new timestamp must have left the results.
    int ended = 0;
    for (const TSearchItem& it : before.items)
        if (Ms(it.endTime) <= ts1) {
            ++ended;
            EXPECT_EQ(now.count(it.ebayId), 0u) << "ended listing still listed";
        }
    EXPECT_GT(ended, 0);

    int fresh = 0;
    // Buy-it-now listings that started after the first timestamp show that new listings appear as
    // time moves.
    for (const TSearchItem& it : binAfter.items)
        fresh += Ms(it.startTime) > ts0 ? 1 : 0;
    EXPECT_GT(fresh, 0) << "new listings start as the clock moves";

    // Auctions seen twice: bids and prices never fall, and some rise.
    std::string raw;
    std::map<QString, TSearchItem> first;
    // The first snapshot of up to 200 auctions, keyed by item id.
    for (const TSearchItem& it : Search(auctions, "200").items)
        first[it.ebayId] = it;
    fService.Advance(3600);
    const TSearchAnswer later = Search(auctions, "200", &raw);
    const auto elements = ItemElements(raw);
    int rose = 0, common = 0;
    for (std::size_t i = 0; i < later.items.size(); ++i) {
        const TSearchItem& it = later.items[i];
        auto f = first.find(it.ebayId);
        // Only listings present in both snapshots and still auctions are compared; elements is
        // aligned with later.items by index.
        if (f == first.end() || elements.at(i).at("ListingType") != "Chinese")
            continue;
        ++common;
        // Bid counts and prices never drop between snapshots, and at least one bid count must grow
        // over the hour.
        EXPECT_GE(it.bidCount.toInt(), f->second.bidCount.toInt());
        EXPECT_GE(it.price.toDouble(), f->second.price.toDouble());
        rose += it.bidCount.toInt() > f->second.bidCount.toInt() ? 1 : 0;
    }
    EXPECT_GT(common, 0);
    EXPECT_GT(rose, 0);
}

} // namespace
