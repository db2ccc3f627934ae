/*
 * Runs the service with its eBay backend against TEbayStandIn, a loopback HTTP server that answers
 * the token, Browse, Taxonomy and rate-limit paths with recorded JSON and keeps what it was asked.
 * Tests send search and category requests composed and signed the program's way, read the answers
 * with the program's parsers, and compare them with the requests eBay received. The fixture puts
 * the keys and the API base into the environment before Start, because the service process
 * inherits them. TEbayStandIn's handlers run on a thread of their own and share fields with the
 * tests under fLock. Some tests call the query planner and the Pacific-midnight routine directly,
 * and one makes two service processes share a budget and a cache through a Redis server started
 * for it.
 */
#include "LongestRequests.h"
#include "ServiceProcess.h"
#include "ServiceTestUtil.h"
#include "cls.EbayBackend.h"
#include "cls.HttpServer.h"
#include "untServiceText.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Reads a recorded answer from the test data's ebay folder. A missing file fails the test through
// EXPECT_TRUE, but the function still returns an empty string so the handler can go on.
std::string Fixture(const char* name)
{
    QFile f(QStringLiteral(BIDLARK_TEST_DATA "/ebay/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll().toStdString();
}

// Wall-clock milliseconds since the epoch. This is the unit of fReset and of ParseEbayTimeMs.
std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Returns the first value of `name` in the target's query. An absent key and an empty value both
// give an empty string.
std::string Param(const std::string& target, const char* name)
{
    for (const auto& [k, v] : ParseRawQuery(target))
        if (k == name)
            return v;
    return {};
}

// eBay on loopback: the token service, the Browse, Taxonomy and rate-limit calls, answering with
// the recorded JSON and remembering what it was asked.
class TEbayStandIn
{
public:
    TEbayStandIn() : fServer(THttpLimits(), 2, 1)
    {
        // The token's Basic credentials must be the client id and secret that SetUp exports. Every
        // issued token gets the call count as a suffix, so the second call issues "<token>-2".
        // That makes a renewed token differ from the refused one.
        fServer.Post("/identity/v1/oauth2/token", [this](const THttpRequest& req,
                                                         THttpResponse& res) {
            std::lock_guard lock(fLock);
            ++fTokenCalls;
            fTokenBody = req.body;
            // A wrong secret gets a 401 with the invalid_client answer, which the service passes
            // on as the error code.
            if (req.Header("Authorization") != "Basic " + B64("app-id:cert-id")) {
                res.status = 401;
                res.SetContent(Fixture("token_invalid_client.json"), "application/json");
                return;
            }
            nlohmann::json token = nlohmann::json::parse(Fixture("token.json"));
            fIssued = token["access_token"].get<std::string>() + "-" + std::to_string(fTokenCalls);
            token["access_token"] = fIssued;
            res.SetContent(token.dump(), "application/json");
        });
        fServer.Get("/buy/browse/v1/item_summary/search",
                    [this](const THttpRequest& req, THttpResponse& res) {
                        // Authorized takes fLock itself and std::mutex is not recursive, so this
                        // handler locks only after that check returns.
                        if (!Authorized(req, res))
                            return;
                        std::lock_guard lock(fLock);
                        fSearchTargets.push_back(req.target);
                        const std::string q = Param(req.target, "q");
                        const char* file = "search_ipod.json";
                        // The marketplace is checked before q, so EBAY_BE gets the 409 whatever
                        // was searched.
                        if (fLastMarketplace == "EBAY_BE") {
                            res.status = 409;
                            file = "marketplace_not_supported.json";
                        } else if (q == "broken") {
                            res.status = 400;
                            file = "search_error_request.json";
                        } else if (q == "warn12002") {
                            file = "search_warning_invalid_filter.json";
                        } else if (q == "warn12012") {
                            file = "search_warning_price_currency.json";
                        } else if (q == "warn12015") {
                            file = "search_warning_other.json";
                        }
                        res.SetContent(Fixture(file), "application/json");
                    });
        fServer.Get("/commerce/taxonomy/v1/get_default_category_tree_id",
                    [this](const THttpRequest& req, THttpResponse& res) {
                        if (Authorized(req, res))
                            res.SetContent(Fixture("category_tree_id.json"), "application/json");
                    });
        fServer.Get("/commerce/taxonomy/v1/category_tree/0/get_category_suggestions",
                    [this](const THttpRequest& req, THttpResponse& res) {
                        if (!Authorized(req, res))
                            return;
                        std::lock_guard lock(fLock);
                        fLastTarget = req.target;
                        // A query of "nothing" gets a 204 with no body.
                        if (Param(req.target, "q") == "nothing")
                            res.status = 204; // eBay's answer when no category fits
                        else
                            res.SetContent(Fixture("category_suggestions.json"),
                                           "application/json");
                    });
        fServer.Get("/developer/analytics/v1_beta/rate_limit/",
                    [this](const THttpRequest& req, THttpResponse& res) {
                        // Not counted, so rate-limit queries leave ApiCalls alone and do not use
                        // up a pending revocation.
                        if (!Authorized(req, res, false))
                            return;
                        std::lock_guard lock(fLock);
                        nlohmann::json j = nlohmann::json::parse(Fixture("rate_limit.json"));
                        // Every resource's first rate gets the test's reset time and remaining
                        // count, whatever the recorded file holds.
                        for (auto& r : j["rateLimits"][0]["resources"]) {
                            r["rates"][0]["reset"] = EbayTime(fReset);
                            r["rates"][0]["remaining"] = fRemaining;
                        }
                        res.SetContent(j.dump(), "application/json");
                    });
        std::string error;
        // Port 0 lets the system pick a free port, and Bind returns it.
        fPort = fServer.Bind("127.0.0.1", 0, error);
        // The destructor must Stop the server before joining, or the join would wait on Run for
        // ever.
        fThread = std::thread([this] { fServer.Run(); });
    }
    ~TEbayStandIn()
    {
        fServer.Stop();
        fThread.join();
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(fPort); }
    // Makes the next counted call fail with 401 once, as if the token had expired early.
    void RevokeToken()
    {
        std::lock_guard lock(fLock);
        fRevoked = true;
    }
    int ApiCalls()
    {
        std::lock_guard lock(fLock);
        return fApiCalls;
    }
    std::string LastSearch()
    {
        std::lock_guard lock(fLock);
        return fSearchTargets.empty() ? std::string() : fSearchTargets.back();
    }

    // These fields are public so the tests can read and preset them. The handlers change them
    // under fLock.
    std::mutex fLock;
    int fTokenCalls = 0, fApiCalls = 0;
    std::string fTokenBody, fIssued, fLastTarget, fLastMarketplace, fLastAuthorization,
        fLastContext;
    std::vector<std::string> fSearchTargets;
    bool fRevoked = false;
    // By default the quota resets five hours from now with 5000 calls left, far from any limit.
    std::int64_t fReset = NowMs() + 5 * 3600 * 1000;
    int fRemaining = 5000;

private:
    // With `count`, the call is added to ApiCalls and its marketplace, authorization and end-user
    // context headers are kept. The bearer token must be the one issued last. A pending revocation
    // refuses one call and is cleared at once. After RevokeToken, the next search is refused, the
    // service fetches token 2, and its retry passes.
    bool Authorized(const THttpRequest& req, THttpResponse& res, bool count = true)
    {
        std::lock_guard lock(fLock);
        if (count) {
            ++fApiCalls;
            fLastMarketplace = req.Header("X-EBAY-C-MARKETPLACE-ID");
            fLastAuthorization = req.Header("Authorization");
            fLastContext = req.Header("X-EBAY-C-ENDUSERCTX");
        }
        if (req.Header("Authorization") != "Bearer " + fIssued || (count && fRevoked)) {
            if (count)
                fRevoked = false;
            res.status = 401;
            res.SetContent(Fixture("error_invalid_token.json"), "application/json");
            return false;
        }
        return true;
    }

    THttpServer fServer;
    int fPort = 0;
    std::thread fThread;
};

class EbayBackend : public ::testing::Test
{
protected:
    // fEbay is built before SetUp runs, so its port is known here. The budget and campaign
    // variables are unset so that one test's setenv does not carry into the next.
    void SetUp() override
    {
        setenv("EBAY_CLIENT_ID", "app-id", 1);
        setenv("EBAY_CLIENT_SECRET", "cert-id", 1);
        setenv("EBAY_API_BASE", fEbay.Base().c_str(), 1);
        for (const char* name : {"EBAY_DAILY_CALLS", "EBAY_CAMPAIGN_ID", "EBAY_CALLS_PER_SEARCH"})
            unsetenv(name);
    }
    void TearDown() override
    {
        for (const char* name : {"EBAY_DAILY_CALLS", "EBAY_CAMPAIGN_ID", "EBAY_CALLS_PER_SEARCH"})
            unsetenv(name);
    }
    // Each call starts a new service process with the environment as it is now. Variables must be
    // set before Start.
    std::unique_ptr<TServiceProcess> Start(const QStringList& extra = {})
    {
        return std::make_unique<TServiceProcess>(QStringList{"--backend", "ebay"} + extra);
    }
    // Only the body is kept; the HTTP status is not checked.
    static std::string Search(const TServiceProcess& s, const TAlert& a)
    {
        return HttpGet(s.Port(), SearchTarget(a)).body;
    }
    // Both read the query of the last search eBay received.
    std::string Filter() { return Param(fEbay.LastSearch(), "filter"); }
    std::string Sent(const char* name) { return Param(fEbay.LastSearch(), name); }
    TEbayStandIn fEbay;
};

TEST_F(EbayBackend, MapsEveryKeyAndTranslatesTheAnswer)
{
    // Set before Start so that the service process sees it. It is sent as the end-user context
    // header.
    setenv("EBAY_CAMPAIGN_ID", "5338123456", 1);
    const auto service = Start();
    TAlert a = SearchAlert("ipod -case");
    a.SetCountry(QStringLiteral("United Kingdom"));
    a.SetMinPrice(QStringLiteral("10"));
    a.SetMaxPrice(QStringLiteral("99.5"));
    a.SetSearchType(1);
    a.SetSearchDescription(true);
    a.SetListedinPaypal(true);
    const TAnswer raw = HttpGet(service->Port(), SearchTarget(a));
    ASSERT_EQ(raw.status, 200);

    // "-case" is not sent; that listing is dropped from the results instead.
    EXPECT_EQ(Sent("q"), "ipod") << "exclusions are applied on our side";
    EXPECT_EQ(fEbay.fLastMarketplace, "EBAY_GB");
    EXPECT_EQ(fEbay.fLastAuthorization, "Bearer " + fEbay.fIssued);
    EXPECT_EQ(fEbay.fLastContext, "affiliateCampaignId=5338123456");
    // Traced from the alert: search type 1 gives FIXED_PRICE only, prices get two decimals, and
    // the UK country gives GBP and EBAY_GB. Searching descriptions adds searchInDescription.
    EXPECT_EQ(Filter(), "buyingOptions:{FIXED_PRICE},price:[10.00..99.50],priceCurrency:GBP,"
                        "searchInDescription:true");
    EXPECT_EQ(Sent("sort"), "newlyListed");
    EXPECT_NE(fEbay.fTokenBody.find("grant_type=client_credentials"), std::string::npos);
    EXPECT_NE(fEbay.fTokenBody.find("scope=https%3A%2F%2Fapi.ebay.com%2Foauth%2Fapi_scope"),
              std::string::npos);

    const TSearchAnswer w = ReadAnswer(raw.body);
    ASSERT_TRUE(w.problem.isEmpty()) << w.problem.toStdString();
    ASSERT_FALSE(w.timestamp.isEmpty());
    ASSERT_EQ(w.items.size(), 4u) << "the case listing is dropped";
    EXPECT_EQ(w.totalItems.value_or(QString()), QStringLiteral("344"));
    const auto elements = ItemElements(raw.body);

    const TSearchItem& auction = w.items[0];
    EXPECT_EQ(auction.ebayId, QStringLiteral("256123456789"));
    EXPECT_EQ(auction.title, QStringLiteral("Apple iPod Classic 160GB Black 7th Generation"));
    EXPECT_EQ(auction.bidCount, QStringLiteral("7"));
    EXPECT_EQ(auction.price, QStringLiteral("61.00"));
    EXPECT_EQ(auction.currency, QStringLiteral("GBP"));
    EXPECT_EQ(auction.buyNowPrice, QString());
    EXPECT_EQ(auction.startTime, QStringLiteral("2026-12-06T18:04:12.000Z"));
    EXPECT_EQ(auction.endTime, QStringLiteral("2026-12-13T18:04:12.000Z"));
    EXPECT_EQ(auction.picture,
              QStringLiteral("i.ebayimg.com/images/g/AbCAAOSwq1Nk9x~Z/s-l225.jpg"));
    EXPECT_EQ(auction.itemUrl, QStringLiteral("https://www.ebay.co.uk/itm/256123456789"));
    // The leaf category, though `categories` lists its parent first.
    EXPECT_EQ(elements[0].at("PrimaryCategoryID"), "73839");
    EXPECT_EQ(elements[0].at("PrimaryCategoryName"), "iPods & MP3 Players");

    // Fixed price without an end (Good 'Til Cancelled): the next 30-day renewal.
    const TSearchItem& gtc = w.items[1];
    EXPECT_EQ(gtc.buyNowPrice, QStringLiteral("24.99"));
    EXPECT_EQ(elements[1].at("ListingType"), "FixedPriceItem");
    const auto start = ParseEbayTimeMs(gtc.startTime.toStdString()),
               end = ParseEbayTimeMs(gtc.endTime.toStdString());
    ASSERT_TRUE(start && end);
    // With no end date, the end falls a whole number of 30-day periods after the start
    // (2,592,000,000 ms each) and after the answer's timestamp.
    EXPECT_EQ((*end - *start) % (30LL * 86400 * 1000), 0);
    EXPECT_GT(*end, *ParseEbayTimeMs(w.timestamp.toStdString()));

    // Auction with Buy It Now: the bid is the price, the fixed price the Buy It Now.
    const TSearchItem& both = w.items[2];
    EXPECT_EQ(both.price, QStringLiteral("45.50"));
    EXPECT_EQ(both.buyNowPrice, QStringLiteral("89.00"));
    EXPECT_EQ(elements[2].at("ListingType"), "Chinese");
    EXPECT_EQ(
        both.itemUrl,
        QStringLiteral("https://www.ebay.co.uk/itm/334455667788?mkevt=1&mkcid=1&campid=5338"));
    EXPECT_EQ(both.picture,
              QStringLiteral("i.ebayimg.com/thumbs/images/g/Q1kAAOSwpEVlZ3nR/s-l225.jpg"));

    // Markup in titles survives the trip; a picture address too long to store is left out.
    EXPECT_EQ(w.items[3].title, QStringLiteral("iPod & Accessories <Bundle> \"Mint\""));
    // An over-long picture address becomes an empty string, not a cut one.
    EXPECT_EQ(w.items[3].picture, QString());
}

TEST_F(EbayBackend, AllItemTypesAsksForAuctionsAndFixedPriceAndCachesRepeats)
{
    const auto service = Start();
    TAlert a = SearchAlert("(ipod,iphone) \"touch 6th\" ipo*");
    a.SetCategoryID(9355);
    a.SetUseCategory(true);
    const std::string first = Search(*service, a);
    // Without a search type, both buying options are asked for and the sort is endingSoonest.
    EXPECT_EQ(Filter(), "buyingOptions:{AUCTION|FIXED_PRICE}");
    EXPECT_EQ(Sent("sort"), "endingSoonest");
    EXPECT_EQ(Sent("category_ids"), "9355");
    // The group is sent with ", " between its alternatives. The phrase loses its quotes and the
    // wildcard its star; both are checked on the titles afterwards.
    EXPECT_EQ(Sent("q"), "(ipod, iphone) touch 6th ipo");
    EXPECT_EQ(Sent("limit"), "200") << "room for the titles we drop";
    const TSearchAnswer w = ReadAnswer(first);
    ASSERT_EQ(w.items.size(), 1u) << "phrase and wildcard are checked on the titles";
    EXPECT_EQ(w.items[0].ebayId, QStringLiteral("334455667788"));

    // The same search again (another key, another signature): from the cache.
    const int calls = fEbay.ApiCalls();
    // The answers are compared from character 200 onward, so the head of each answer is left out.
    // Another key and signature must still hit the cache.
    EXPECT_EQ(HttpGet(service->Port(), SearchTarget(a, "1234")).body.substr(200),
              first.substr(200));
    EXPECT_EQ(fEbay.ApiCalls(), calls);
}

TEST_F(EbayBackend, ErrorsAndFilterDroppingWarningsComeBackInTheErrorsShape)
{
    const auto service = Start();
    // Each row gives keywords, a country, the expected error code and a piece of its long message.
    const struct
    {
        const char* keywords;
        const char* country;
        const char* code;
        const char* inLongMessage;
    } cases[] = {
        {"broken", "", "12001", "valid 'q'"},
        // eBay searched without the price filter: the answer would be unfiltered.
        {"warn12002", "", "12002", "'filter' value is invalid"},
        {"warn12012", "", "12012", "priceCurrency"},
        {"ipod", "Belgium", "12019", "Belgium"},
        {"ipod", "India", "35", "India"},
    };
    for (const auto& c : cases) {
        TAlert a = SearchAlert(c.keywords);
        a.SetCountry(QString::fromLatin1(c.country));
        // Counted per row, so that the India row can show that eBay was not asked.
        const int calls = fEbay.ApiCalls();
        const TSearchAnswer e = ReadAnswer(Search(*service, a));
        ASSERT_TRUE(e.hasErrors) << c.keywords << " " << c.country;
        EXPECT_EQ(e.error.ErrorCode, QString::fromLatin1(c.code)) << c.keywords;
        EXPECT_TRUE(e.error.LongMessage.contains(QString::fromLatin1(c.inLongMessage)))
            << c.keywords << ": " << e.error.LongMessage.toStdString();
        EXPECT_EQ(e.error.SeverityCode, QStringLiteral("Error"));
        if (std::string(c.country) == "India") {
            EXPECT_EQ(fEbay.ApiCalls(), calls) << "answered without asking eBay";
        }
    }
    // Other warnings are logged, and the items stand.
    const TSearchAnswer w = ReadAnswer(Search(*service, SearchAlert("warn12015")));
    EXPECT_FALSE(w.hasErrors);
    EXPECT_EQ(w.items.size(), 5u);
    QFile log(service->DataDir() + "/service.log");
    // The log file is read only when the service's output is not sent to stderr instead.
    if (qEnvironmentVariableIsEmpty("BIDLARK_SERVICE_STDERR")) {
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("warning 12015"));
    }
}

TEST_F(EbayBackend, MotorsIsTheUsMarketplaceWithTheMotorsCategory)
{
    const auto service = Start();
    TAlert a = SearchAlert("mustang");
    a.SetCountry(QStringLiteral("eBay Motors"));
    ASSERT_FALSE(ReadAnswer(Search(*service, a)).hasErrors);
    EXPECT_EQ(fEbay.fLastMarketplace, "EBAY_US");
    EXPECT_EQ(Sent("category_ids"), "6000");
    EXPECT_EQ(Sent("q"), "mustang");
}

// eBay reads at most 100 characters of `q` and cuts the rest, alternative groups included.
TEST(EbayQueryPlan, NeverSendsMoreThan100CharactersNorHalfAGroup)
{
    // Builds the query the way the service parses keywords and plans it with a limit of three
    // calls.
    auto plan = [](const std::string& keywords, bool description = false, int category = 0) {
        TSearchQuery q;
        q.keywords = keywords;
        q.parsed = TKeywordQuery::Parse(keywords);
        q.descriptionSearch = description;
        q.categoryId = category;
        return PlanEbayQuery(q, 3);
    };
    // The words come to 200 characters: ten of 6 ("word0 " to "word9 ") and twenty of 7. The group
    // holds 40 alternatives, about 390 characters, far over 100.
    std::string words, group = "(";
    for (int i = 0; i < 30; ++i)
        words += "word" + std::to_string(i) + " ";
    for (int i = 0; i < 40; ++i)
        group += "variant" + std::to_string(i) + ",";
    group += ")";

    const TEbayPlan shortOne = plan("ipod (nano,mini) -case");
    EXPECT_EQ(shortOne.q, std::vector<std::string>{"ipod (nano, mini)"});
    // Only the exclusion is left to the local check.
    EXPECT_EQ(shortOne.local.size(), 1u) << "the exclusion";

    // Too many words: those that fit are sent whole, the rest checked on the titles.
    const TEbayPlan many = plan(words + "(ab,cd)");
    ASSERT_EQ(many.q.size(), 1u);
    EXPECT_LE(many.q[0].size(), 100u);
    EXPECT_TRUE(many.q[0].find('(') == std::string::npos ||
                many.q[0].find("(ab, cd)") != std::string::npos)
        << "a group goes whole or not at all: " << many.q[0];
    EXPECT_FALSE(many.local.empty());

    // One group too long for any call: split over at most three calls of whole alternatives.
    const TEbayPlan split = plan(group);
    // Three calls of at most 100 characters cannot hold about 390 characters of alternatives, so
    // some are left out and leftOut says so.
    ASSERT_EQ(split.q.size(), 3u);
    for (const std::string& q : split.q) {
        EXPECT_LE(q.size(), 100u) << q;
        EXPECT_EQ(q.front(), '(');
        EXPECT_EQ(q.back(), ')');
        EXPECT_EQ(q.find(",)"), std::string::npos);
    }
    EXPECT_NE(split.leftOut.find("alternatives not searched"), std::string::npos);

    // A required word longer than any title (80 characters) matches nothing.
    EXPECT_TRUE(plan(std::string(120, 'x')).q.empty());
    // ... unless descriptions count: then it cannot be sent either.
    EXPECT_TRUE(plan(std::string(120, 'x'), true).tooLong);
    // With a category, the plan still makes one call, with an empty q.
    EXPECT_EQ(plan(std::string(120, 'x'), true, 9355).q, std::vector<std::string>{""});
}

TEST_F(EbayBackend, LongKeywordsAreSplitIntoWholeGroups)
{
    const auto service = Start();
    TAlert a = SearchAlert("ipod classic");
    a.SetMisspellings(true);
    const TSearchAnswer w = ReadAnswer(Search(*service, a));
    ASSERT_FALSE(w.hasErrors);
    // Held while fSearchTargets is read, because the handler thread appends to it.
    std::lock_guard lock(fEbay.fLock);
    ASSERT_EQ(fEbay.fSearchTargets.size(), 3u) << "EBAY_CALLS_PER_SEARCH defaults to 3";
    std::set<QString> ids;
    for (const TSearchItem& it : w.items)
        EXPECT_TRUE(ids.insert(it.ebayId).second) << "the calls' answers are merged";
    for (const std::string& t : fEbay.fSearchTargets) {
        const std::string q = Param(t, "q");
        EXPECT_LE(q.size(), 100u);
        EXPECT_EQ(q.front(), '(');
        EXPECT_EQ(q.back(), ')');
    }
}

TEST_F(EbayBackend, RefusedTokenIsRenewedOnceAndWrongKeysAreReported)
{
    const auto service = Start();
    ASSERT_FALSE(ReadAnswer(Search(*service, SearchAlert("ipod"))).hasErrors);
    // One token request for the first search; the second search reuses the token.
    EXPECT_EQ(fEbay.fTokenCalls, 1);
    ASSERT_FALSE(ReadAnswer(Search(*service, SearchAlert("ipod nano"))).hasErrors);
    EXPECT_EQ(fEbay.fTokenCalls, 1) << "the token is kept while it is valid";

    fEbay.RevokeToken(); // as when it expires early
    const TSearchAnswer w = ReadAnswer(Search(*service, SearchAlert("ipod classic")));
    EXPECT_FALSE(w.hasErrors);
    EXPECT_FALSE(w.items.empty());
    // The refused search is retried after exactly one renewal and still returns items.
    EXPECT_EQ(fEbay.fTokenCalls, 2);

    // Only services started after this line see the wrong secret; the first one keeps its token.
    setenv("EBAY_CLIENT_SECRET", "wrong", 1);
    const auto wrongKeys = Start();
    const TSearchAnswer e = ReadAnswer(Search(*wrongKeys, SearchAlert("ipod classic")));
    ASSERT_TRUE(e.hasErrors);
    EXPECT_EQ(e.error.ErrorCode, QStringLiteral("invalid_client"));
}

TEST_F(EbayBackend, DailyBudgetIsRespected)
{
    // A budget of 2 covers the token request and one search.
    setenv("EBAY_DAILY_CALLS", "2", 1); // the token and one search
    const auto service = Start();
    EXPECT_FALSE(ReadAnswer(Search(*service, SearchAlert("ipod"))).hasErrors);
    const TSearchAnswer spent = ReadAnswer(Search(*service, SearchAlert("ipod nano")));
    ASSERT_TRUE(spent.hasErrors);
    EXPECT_EQ(spent.error.ErrorCode, QStringLiteral("518"));
    // ApiCalls leaves out the token request, so it shows that the refused search never reached
    // eBay.
    EXPECT_EQ(fEbay.ApiCalls(), 1);
}

// eBay's quota resets at a fixed time of day, and its rate-limit call says when and how much is
// left (other users of the same keys included): the budget follows it.
TEST_F(EbayBackend, BudgetWindowFollowsEbaysRateLimits)
{
    // Rounded down to the minute and moved 90 minutes ahead, so the first 16 characters of its
    // time name it exactly.
    fEbay.fReset = (NowMs() / 60000 + 90) * 60000; // in an hour and a half, to the minute
    // Three remaining calls: the token, then two searches. The third search is refused.
    fEbay.fRemaining = 3; // eBay has counted 4997 of 5000; the token request makes 4998
    const auto service = Start();
    EXPECT_FALSE(ReadAnswer(Search(*service, SearchAlert("ipod"))).hasErrors);
    EXPECT_FALSE(ReadAnswer(Search(*service, SearchAlert("ipod nano"))).hasErrors);
    const TSearchAnswer spent = ReadAnswer(Search(*service, SearchAlert("ipod mini")));
    ASSERT_TRUE(spent.hasErrors);
    EXPECT_EQ(spent.error.ErrorCode, QStringLiteral("518"));
    // For a time written like "YYYY-MM-DDTHH:MM:SS.000Z", the first 16 characters stop at the
    // minute.
    const std::string reset = EbayTime(fEbay.fReset).substr(0, 16);
    EXPECT_TRUE(spent.error.LongMessage.contains(QString::fromStdString(reset)))
        << spent.error.LongMessage.toStdString() << " / " << reset;
    QFile budget(service->DataDir() + "/ebay-calls.txt");
    ASSERT_TRUE(budget.open(QIODevice::ReadOnly));
    // The first space-separated field of the budget file is the reset time in milliseconds.
    EXPECT_EQ(budget.readAll().split(' ').value(0).toLongLong(), fEbay.fReset);
}

TEST(EbayBudget, WithoutEbaysWordTheWindowEndsAtPacificMidnight)
{
    const struct
    {
        const char* now;
        const char* reset;
    } cases[] = {
        {"2025-01-15T12:00:00.000Z", "2025-01-16T08:00:00.000Z"}, // standard time
        {"2025-07-15T12:00:00.000Z", "2025-07-16T07:00:00.000Z"}, // daylight saving
        {"2025-07-16T06:59:59.000Z", "2025-07-16T07:00:00.000Z"},
        {"2025-03-09T07:59:00.000Z", "2025-03-09T08:00:00.000Z"},
        {"2025-03-09T09:00:00.000Z", "2025-03-10T07:00:00.000Z"}, // the spring change
        {"2025-11-02T08:00:00.000Z", "2025-11-03T08:00:00.000Z"}, // the autumn change
    };
    // Pacific midnight is 08:00Z in standard time and 07:00Z in daylight time. After the spring
    // change, the next midnight is already a daylight one; in the autumn row, the next midnight is
    // a standard one.
    for (const auto& c : cases)
        EXPECT_EQ(EbayTime(NextPacificMidnightMs(*ParseEbayTimeMs(c.now))), c.reset) << c.now;
}

TEST_F(EbayBackend, CategorySuggestionsFromTheTaxonomy)
{
    const auto service = Start();
    const TAnswer a = HttpGet(service->Port(), SuggestTarget("iphone case"));
    ASSERT_EQ(a.status, 200);
    // The keyword arrives base64-encoded and is sent on to eBay decoded.
    EXPECT_EQ(Param(fEbay.fLastTarget, "q"), "iphone case");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(a.body.c_str()));
    const pugi::xml_node list =
        doc.child("GetSuggestedCategoriesResponse").child("SuggestedCategoryArray");
    std::vector<std::pair<std::string, int>> got;
    for (pugi::xml_node s : list.children("SuggestedCategory"))
        got.emplace_back(s.child("Category").child_value("CategoryID"),
                         s.child("PercentItemFound").text().as_int());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, "9355");
    EXPECT_EQ(got[1].first, "20349");
    // Categories come back ordered by falling share of items found.
    EXPECT_GT(got[0].second, got[1].second);
    EXPECT_GT(got[1].second, got[2].second);
    // The parent name's ampersand is escaped in the XML answer.
    EXPECT_NE(a.body.find("<CategoryParentName>Cell Phones &amp; Accessories</CategoryParentName>"),
              std::string::npos);

    // Nothing fits: eBay answers 204, which is an empty list, not an error, and is cached.
    const TAnswer none = HttpGet(service->Port(), SuggestTarget("nothing"));
    // Counted after the first "nothing" request, so the repeat under another key must come from
    // the cache.
    const int calls = fEbay.ApiCalls();
    EXPECT_EQ(none.body.find("<Errors>"), std::string::npos) << none.body;
    EXPECT_NE(none.body.find("<CategoryCount>0</CategoryCount>"), std::string::npos);
    EXPECT_EQ(HttpGet(service->Port(), SuggestTarget("nothing", "77")).body.substr(200),
              none.body.substr(200));
    EXPECT_EQ(fEbay.ApiCalls(), calls);
}

// A Redis server of its own on a free loopback port, for the life of the object.
class TRedis
{
public:
    TRedis()
    {
        // Without redis-server nothing is started, and Running reports false.
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("redis-server"));
        if (exe.isEmpty())
            return;
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Binding port 0 gets a free port from the system. The probe is closed so that Redis can
        // bind that port.
        bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
        fPort = ntohs(addr.sin_port);
        close(probe);
        // An empty --save and no append-only file keep this Redis from writing anything to disk.
        fProcess.start(exe, {"--port", QString::number(fPort), "--bind", "127.0.0.1", "--save", "",
                             "--appendonly", "no"});
        fProcess.waitForReadyRead(10000);
        // Waits up to about ten seconds more for Redis to report that it is ready.
        for (int i = 0; i < 100 && !fProcess.readAllStandardOutput().contains("Ready to accept");
             ++i)
            fProcess.waitForReadyRead(100);
    }
    ~TRedis()
    {
        fProcess.terminate();
        fProcess.waitForFinished(5000);
    }
    bool Running() const { return fProcess.state() == QProcess::Running; }
    QString Url() const { return QStringLiteral("redis://127.0.0.1:%1").arg(fPort); }

private:
    QProcess fProcess;
    quint16 fPort = 0;
};

// Two replicas with one Redis spend one budget between them and share their answers.
TEST_F(EbayBackend, ReplicasShareTheBudgetAndTheCacheThroughRedis)
{
    TRedis redis;
    if (!redis.Running())
        GTEST_SKIP() << "redis-server is not installed (scripts/setup-deps installs it)";
    // A budget of four: each replica's first search costs a token request and a search.
    setenv("EBAY_DAILY_CALLS", "4", 1);
    const auto one = Start({"--shared-state", redis.Url()});
    const auto two = Start({"--shared-state", redis.Url()});
    EXPECT_FALSE(ReadAnswer(Search(*one, SearchAlert("ipod"))).hasErrors);      // token, search
    EXPECT_FALSE(ReadAnswer(Search(*two, SearchAlert("ipod nano"))).hasErrors); // token, search
    const int calls = fEbay.ApiCalls();
    // The answer that the first replica stored in Redis serves the second replica.
    EXPECT_FALSE(ReadAnswer(Search(*two, SearchAlert("ipod"))).hasErrors) << "from the cache";
    EXPECT_EQ(fEbay.ApiCalls(), calls);
    const TSearchAnswer spent = ReadAnswer(Search(*one, SearchAlert("ipod mini")));
    ASSERT_TRUE(spent.hasErrors);
    // The fifth call would go over the shared budget, so it is refused without reaching eBay.
    EXPECT_EQ(spent.error.ErrorCode, QStringLiteral("518")) << "four calls between the two";
    EXPECT_EQ(fEbay.ApiCalls(), calls);
}

TEST(EbayBackendStart, WithoutKeysOrRedisTheServiceSaysWhat)
{
    unsetenv("EBAY_CLIENT_ID");
    unsetenv("EBAY_CLIENT_SECRET");
    const std::string exe = BIDLARK_SERVICE_EXE;
    // std::system returns 0 only when grep finds the text, so each check passes only if the
    // service names the missing variable.
    EXPECT_EQ(std::system((exe + " --backend ebay --port 0 --data /tmp 2>&1 | grep -q "
                                 "EBAY_CLIENT_ID")
                              .c_str()),
              0);
    // Nothing listens on port 1, so the service's message must say that Redis does not answer.
    EXPECT_EQ(std::system((exe + " --port 0 --data /tmp --shared-state redis://127.0.0.1:1 2>&1 "
                                 "| grep -q 'does not answer'")
                              .c_str()),
              0);
}

} // namespace
