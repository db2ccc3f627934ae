#pragma once

// The live backend: eBay's Browse search and Taxonomy category suggestions with an application
// token, translated into the answers the program reads.

#include "untBackend.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TSharedState;

struct TEbayConfig
{
    std::string clientId;
    std::string clientSecret;
    std::string environment = "production"; // or "sandbox"
    std::string apiBase;    // scheme://host[:port] of both the token and the API calls
    int dailyBudget = 5000; // eBay calls per daily window, token requests included
    int callsPerSearch = 3; // at most, for keywords that must be split
    std::string campaignId; // eBay Partner Network campaign, sent as affiliate context
    int cacheSeconds = 60;
    int timeoutSeconds = 15;
    std::string budgetFile;         // keeps the window's count across restarts; empty: memory only
    TSharedState* shared = nullptr; // cache and budget shared with other replicas; may be null

    // EBAY_CLIENT_ID, EBAY_CLIENT_SECRET, EBAY_ENV, EBAY_API_BASE, EBAY_DAILY_CALLS,
    // EBAY_CALLS_PER_SEARCH, EBAY_CAMPAIGN_ID.
    static TEbayConfig FromEnvironment();
};

// How a search's keywords go to eBay, whose `q` holds at most 100 characters: the texts of the
// calls to make, and the terms that the titles must be checked against on our side.
struct TEbayPlan
{
    std::vector<std::string> q;      // one text per call; one empty text: no keywords
    std::vector<TKeywordTerm> local; // checked on the titles here
    std::string leftOut;             // what eBay is not asked, for the log
    bool tooLong = false;            // nothing of the keywords fits, and there is no category
};
TEbayPlan PlanEbayQuery(const TSearchQuery& query, int maxCalls);

// The next midnight in US Pacific time after `nowMs` (ms since 1970, UTC): when eBay's daily
// quota resets, as far as its rate-limit call does not say otherwise.
std::int64_t NextPacificMidnightMs(std::int64_t nowMs);

class TEbayBackend : public TBackend
{
public:
    explicit TEbayBackend(TEbayConfig config);
    ~TEbayBackend() override;

    const char* Name() const override { return "ebay"; }
    TSearchOutcome Search(const TSearchQuery& query) override;
    TSuggestOutcome Suggest(const std::string& keyword) override;
    std::string ItemAddress(const std::string& itemId, const std::string& host) override;

    // The calls counted in the current window (this replica's view), and when it ends.
    int CallsToday() const;
    std::int64_t WindowEndMs() const;

    // The Browse request for one call (path and query string), for tests.
    static std::string BrowseTarget(const TSearchQuery& query, const TSiteInfo& site,
                                    const std::string& q, bool titlesCheckedHere);

private:
    struct THttpAnswer
    {
        int status = 0; // 0: no answer
        std::string body;
        std::string error; // "budget" when the daily budget is spent
    };
    THttpAnswer Get(const std::string& target, const std::string& marketplace, bool retryAuth);
    // Empty on failure, with the reason (or the token service's answer) in `error`.
    std::string Token(bool renew, std::string& error, int& status);
    bool SpendCall();
    void StartWindow(std::int64_t nowMs);
    void SaveBudget();
    void CheckRateLimits(const std::string& token);
    std::string BudgetKey() const;

    TEbayConfig fConfig;

    std::mutex fTokenLock;
    std::string fToken;
    std::chrono::steady_clock::time_point fTokenExpires;

    mutable std::mutex fBudgetLock;
    std::int64_t fWindowEndMs = 0;
    int fCalls = 0;
    // eBay's own account of the window, from its rate-limit call: when it resets and how long
    // a window lasts. Zero until known.
    std::int64_t fEbayResetMs = 0;
    std::int64_t fEbayWindowMs = 0;
    std::atomic<bool> fWindowChecked{false};
    std::chrono::steady_clock::time_point fLastCheck{};

    struct TCached
    {
        std::chrono::steady_clock::time_point at;
        std::shared_ptr<const TSearchOutcome> outcome;
    };
    std::mutex fCacheLock;
    std::map<std::string, TCached> fCache;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, TSuggestOutcome>>
        fSuggestCache;
    std::map<std::string, std::string> fTreeIds; // marketplace to category tree id
};
