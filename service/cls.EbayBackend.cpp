/*
 * Answers the program's searches and category suggestions from eBay's Browse and Taxonomy APIs.
 * PlanEbayQuery splits the parsed keywords into one or more q texts of at most 100 characters,
 * plus the terms to be checked on the titles here. Search then calls Get for each text, turns the
 * JSON into items with ItemOf, drops titles that fail the local check, merges the answers and
 * caches them in memory and, when configured, in shared state. Get obtains an OAuth token, checks
 * eBay's rate-limit window, and spends a call from a daily budget that may be shared with other
 * replicas and saved to a file. eBay's failures become TApiError entries for the program.
 */
#include "cls.EbayBackend.h"

#include "cls.SharedState.h"
#include "cls.WebClient.h"
#include "untServiceText.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

using json = nlohmann::json;

namespace {

// The only scope requested with the client credentials grant.
constexpr const char* kScope = "https://api.ebay.com/oauth/api_scope";
// The renewal period of listings that have no end date: 30 days in milliseconds.
constexpr std::int64_t kGtcPeriodMs = 30LL * 86400 * 1000;
// eBay truncates longer keywords; titles hold at most 80 characters.
constexpr std::size_t kMaxQ = 100;
constexpr std::size_t kMaxTitle = 80;
// eBay Motors is the US marketplace's category of that id.
constexpr int kMotorsCategory = 6000;
// Warnings after which eBay has searched without a filter the user set (a price limit): the
// answer would look right and be wrong, so they count as errors.
constexpr int kDroppedFilterWarnings[] = {12002, 12012};

std::int64_t WallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An unset variable gives an empty string, which FromEnvironment treats as not set.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Writes one prefixed line to stderr.
void Log(const std::string& line)
{
    const std::string text = "bidlark-service: ebay: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Percent-encodes each byte except ASCII letters, digits and - _ . ~ as two upper-case hex digits.
// The bytes of a UTF-8 character are encoded one by one. For example, a space (0x20) becomes %20,
// and ':' becomes %3A.
std::string UrlEncode(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A price as AppendCents writes it, used in the price filter of the Browse call.
std::string PriceText(std::int64_t cents)
{
    std::string s;
    AppendCents(s, cents);
    return s;
}

// Lower-case hex SHA-1 of the bytes, used to turn text of any length into a fixed-length key for
// shared state.
std::string Sha1Of(const std::string& text)
{
    return QCryptographicHash::hash(
               QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
               QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

// Takes the code first, unlike the field order of TApiError, and always sets the severity to
// "Error".
TApiError Error(std::string code, std::string shortMessage, std::string longMessage)
{
    return TApiError{std::move(shortMessage), std::move(longMessage), std::move(code), "Error"};
}

// A missing key or a value that is not a string gives an empty string.
std::string JsonString(const json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// Accepts an integer or a string of digits. For example, "7200" as a string gives 7200, while a
// float, null or unparsable string gives the fallback.
std::int64_t JsonInt(const json& j, const char* key, std::int64_t fallback = 0)
{
    auto it = j.find(key);
    if (it == j.end())
        return fallback;
    if (it->is_number_integer())
        return it->get<std::int64_t>();
    if (it->is_string())
        return ParseInt(it->get<std::string>()).value_or(fallback);
    return fallback;
}

TApiError ErrorOfEntry(const json& e, int status)
{
    // eBay's errorId when it is an integer, otherwise the HTTP status as the code.
    std::string code = e.contains("errorId") && e["errorId"].is_number_integer()
                           ? std::to_string(e["errorId"].get<long long>())
                           : std::to_string(status);
    std::string shortMessage = JsonString(e, "message");
    std::string longMessage = JsonString(e, "longMessage");
    // The long message falls back to the short one.
    if (longMessage.empty())
        longMessage = shortMessage;
    return Error(std::move(code), std::move(shortMessage), std::move(longMessage));
}

// eBay's {"errors": [...]} into our error list; an answer without it gives one general error.
std::vector<TApiError> ErrorsOf(int status, const std::string& body, const TSiteInfo* site)
{
    std::vector<TApiError> errors;
    // Parsing never throws; a body that is not JSON gives a discarded value and falls through to
    // the general error below.
    const json j = json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("errors") && j["errors"].is_array()) {
        for (const json& e : j["errors"])
            if (e.is_object())
                errors.push_back(ErrorOfEntry(e, status));
    } else if (j.is_object() && j.contains("error")) {
        // The token endpoint speaks OAuth: {"error": "...", "error_description": "..."}.
        errors.push_back(Error(JsonString(j, "error"), "eBay refused the application keys.",
                               JsonString(j, "error_description")));
    }
    // With no error list in the body, one error carrying the HTTP status is reported.
    if (errors.empty())
        errors.push_back(Error(std::to_string(status), "eBay answered with an error.",
                               "eBay answered with HTTP status " + std::to_string(status) + "."));
    // A marketplace that eBay does not serve to this application: say which, in words.
    const bool marketplace =
        status == 409 || std::any_of(errors.begin(), errors.end(),
                                     [](const TApiError& e) { return e.errorCode == "12019"; });
    // A 409 status or an error 12019 replaces the whole list with one error naming the site and
    // its marketplace. Without a site, as in suggestions, eBay's own errors are kept.
    if (marketplace && site)
        return {Error("12019", "Marketplace not supported.",
                      std::string("eBay does not search the ") + site->name + " marketplace (" +
                          site->marketplace +
                          ") for this service. Choose another site for this alert.")};
    return errors;
}

// Reads an amount object of value and currency. A missing key, an object that is not an amount, or
// a value that does not parse gives nothing. currency is changed only when the amount carries one,
// so the site's currency stays otherwise.
std::optional<std::int64_t> AmountCents(const json& item, const char* key, std::string& currency)
{
    auto it = item.find(key);
    if (it == item.end() || !it->is_object())
        return std::nullopt;
    const std::string value = JsonString(*it, "value");
    const auto cents = ParsePriceCents(value);
    if (!cents)
        return std::nullopt;
    const std::string c = JsonString(*it, "currency");
    if (!c.empty())
        currency = c;
    return cents;
}

// True only when the buyingOptions array holds that exact string.
bool HasOption(const json& item, const char* option)
{
    auto it = item.find("buyingOptions");
    if (it == item.end() || !it->is_array())
        return false;
    for (const json& o : *it)
        if (o.is_string() && o.get<std::string>() == option)
            return true;
    return false;
}

// The program keeps at most 75 characters of a picture address without "http://". eBay's
// pictures are served over plain http too, so the shorter form is used; longer ones are left
// out rather than lose the whole item.
std::string GalleryAddress(const json& item)
{
    std::string url;
    if (auto it = item.find("image"); it != item.end() && it->is_object())
        url = JsonString(*it, "imageUrl");
    if (url.empty())
        if (auto it = item.find("thumbnailImages");
            it != item.end() && it->is_array() && !it->empty() && (*it)[0].is_object())
            url = JsonString((*it)[0], "imageUrl");
    // An https address is rewritten to http before the length check.
    if (url.rfind("https://", 0) == 0)
        url = "http://" + url.substr(8);
    std::string stored = url;
    if (Lowered(stored).rfind("http://", 0) == 0)
        stored.erase(0, 7);
    return stored.size() <= 75 ? url : std::string();
}

std::optional<TItem> ItemOf(const json& j, std::int64_t nowMs, const TSiteInfo& site)
{
    // Returns nothing for an entry without an id; Search skips such entries.
    if (!j.is_object())
        return std::nullopt;
    TItem item;
    item.itemId = JsonString(j, "legacyItemId");
    if (item.itemId.empty()) {
        // "v1|123456789012|0": the middle part is the classic id.
        const std::string rest = JsonString(j, "itemId");
        // For "v1|123456789012|0", a is 2 and b is 15, and the id is the 12 characters from
        // position 3. A text without two bars is used whole.
        const std::size_t a = rest.find('|');
        const std::size_t b = a == std::string::npos ? a : rest.find('|', a + 1);
        item.itemId = b == std::string::npos ? rest : rest.substr(a + 1, b - a - 1);
    }
    if (item.itemId.empty())
        return std::nullopt;
    item.title = JsonString(j, "title");
    item.currency = site.currency;
    const bool auction = HasOption(j, "AUCTION");
    const bool fixed = HasOption(j, "FIXED_PRICE");
    const auto price = AmountCents(j, "price", item.currency);
    const auto bid = AmountCents(j, "currentBidPrice", item.currency);
    // An auction with a current bid shows the bid. Otherwise the price is used, else the bid, else
    // 0.
    item.priceCents = auction && bid ? *bid : price.value_or(bid.value_or(0));
    // Only a listing offered at a fixed price gets a Buy It Now price.
    if (fixed && price)
        item.buyItNowCents = *price;
    if (auto it = j.find("bidCount"); it != j.end() && it->is_number_integer())
        item.bidCount = it->get<int>();
    item.listingType = auction ? "Chinese" : "FixedPriceItem";
    // A missing creation date counts as now.
    item.startMs = ParseEbayTimeMs(JsonString(j, "itemCreationDate")).value_or(nowMs);
    item.endMs = ParseEbayTimeMs(JsonString(j, "itemEndDate"));
    if (!item.endMs) {
        // Good 'Til Cancelled listings have no end; they renew every 30 days, so the next
        // renewal stands in for it (the program needs an end time for every item).
        const std::int64_t age = std::max<std::int64_t>(0, nowMs - item.startMs);
        // For example, a listing started 45 days ago has an age of 1 whole period, so its end is 2
        // periods, 60 days, after its start, 15 days from now.
        item.endMs = item.startMs + (age / kGtcPeriodMs + 1) * kGtcPeriodMs;
    }
    item.galleryUrl = GalleryAddress(j);
    // The affiliate address is preferred when eBay sends one.
    item.viewUrl = JsonString(j, "itemAffiliateWebUrl");
    if (item.viewUrl.empty())
        item.viewUrl = JsonString(j, "itemWebUrl");
    // The listing's own category is its leaf; eBay does not say in which order `categories`
    // comes, so that list only lends the name.
    std::string leaf;
    if (auto it = j.find("leafCategoryIds");
        it != j.end() && it->is_array() && !it->empty() && (*it)[0].is_string())
        leaf = (*it)[0].get<std::string>();
    if (!leaf.empty()) {
        // A leaf id that is not a number gives category 0. The name comes from the entry of
        // `categories` with the same id, and the last such entry wins.
        item.categoryId = static_cast<int>(ParseInt(leaf).value_or(0));
        if (auto it = j.find("categories"); it != j.end() && it->is_array())
            for (const json& c : *it)
                if (c.is_object() && JsonString(c, "categoryId") == leaf)
                    item.categoryName = JsonString(c, "categoryName");
    }
    return item;
}

// The text eBay is sent for one alternative: its words, a wildcard word cut down to its longest
// literal part; empty when that leaves nothing worth sending ("*", "a*").
std::string AlternativeText(const TKeywordAtom& atom)
{
    // For example, "a*b*cd" gives "cd", "*pod" gives "pod", and "a*" gives nothing. A word that
    // gives less than 2 characters is skipped, so a term made only of such words yields an empty
    // text.
    std::string text;
    for (const std::string& w : atom.words) {
        std::string literal;
        if (w.find('*') == std::string::npos) {
            literal = w;
        } else {
            std::string run;
            // The extra '*' closes the last run, so a run at the end of the word is compared too.
            for (char c : w + '*') {
                if (c != '*') {
                    run += c;
                    continue;
                }
                if (run.size() > literal.size())
                    literal = run;
                run.clear();
            }
            if (literal.size() < 2)
                continue;
        }
        if (!text.empty())
            text += ' ';
        text += literal;
    }
    return text;
}

std::string GroupText(const std::vector<std::string>& alternatives)
{
    // A single alternative is sent bare; two or more are sent as "(a, b)", which eBay reads as
    // either one.
    if (alternatives.size() == 1)
        return alternatives.front();
    std::string out = "(";
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += alternatives[i];
    }
    return out + ")";
}

// The outcome in short keys for the shared cache. Buy It Now and end times are written only when
// set, so OutcomeOfJson restores them as absent.
json OutcomeJson(const TSearchOutcome& o)
{
    json items = json::array();
    for (const TItem& it : o.items) {
        json i = {{"id", it.itemId},          {"title", it.title},         {"cur", it.currency},
                  {"price", it.priceCents},   {"bids", it.bidCount},       {"start", it.startMs},
                  {"gallery", it.galleryUrl}, {"view", it.viewUrl},        {"type", it.listingType},
                  {"cat", it.categoryId},     {"catName", it.categoryName}};
        if (it.buyItNowCents)
            i["bin"] = *it.buyItNowCents;
        if (it.endMs)
            i["end"] = *it.endMs;
        items.push_back(std::move(i));
    }
    return {{"ts", o.timestampMs}, {"total", o.totalItems}, {"items", std::move(items)}};
}

std::optional<TSearchOutcome> OutcomeOfJson(const std::string& text)
{
    const json j = json::parse(text, nullptr, false);
    // Text that is not the expected object gives nothing, and Search then asks eBay itself.
    if (!j.is_object() || !j.contains("items") || !j["items"].is_array())
        return std::nullopt;
    TSearchOutcome o;
    o.timestampMs = JsonInt(j, "ts");
    o.totalItems = JsonInt(j, "total");
    for (const json& i : j["items"]) {
        // One item that is not an object rejects the whole cached answer. Missing numbers read as
        // 0.
        if (!i.is_object())
            return std::nullopt;
        TItem it;
        it.itemId = JsonString(i, "id");
        it.title = JsonString(i, "title");
        it.currency = JsonString(i, "cur");
        it.priceCents = JsonInt(i, "price");
        if (i.contains("bin"))
            it.buyItNowCents = JsonInt(i, "bin");
        it.bidCount = static_cast<int>(JsonInt(i, "bids"));
        it.startMs = JsonInt(i, "start");
        if (i.contains("end"))
            it.endMs = JsonInt(i, "end");
        it.galleryUrl = JsonString(i, "gallery");
        it.viewUrl = JsonString(i, "view");
        it.listingType = JsonString(i, "type");
        it.categoryId = static_cast<int>(JsonInt(i, "cat"));
        it.categoryName = JsonString(i, "catName");
        o.items.push_back(std::move(it));
    }
    return o;
}

// Parents are written as [id, name] pairs.
json SuggestionsJson(const TSuggestOutcome& o)
{
    json list = json::array();
    for (const TCategorySuggestion& s : o.suggestions) {
        json parents = json::array();
        for (const auto& [id, name] : s.parents)
            parents.push_back({id, name});
        list.push_back({{"id", s.id},
                        {"name", s.name},
                        {"percent", s.percent},
                        {"parents", std::move(parents)}});
    }
    return {{"ts", o.timestampMs}, {"list", std::move(list)}};
}

std::optional<TSuggestOutcome> SuggestionsOfJson(const std::string& text)
{
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("list") || !j["list"].is_array())
        return std::nullopt;
    TSuggestOutcome o;
    o.timestampMs = JsonInt(j, "ts");
    for (const json& s : j["list"]) {
        if (!s.is_object())
            return std::nullopt;
        TCategorySuggestion c;
        c.id = static_cast<int>(JsonInt(s, "id"));
        c.name = JsonString(s, "name");
        c.percent = static_cast<int>(JsonInt(s, "percent"));
        // Parent pairs of the wrong shape are skipped one by one rather than rejecting the list.
        if (s.contains("parents") && s["parents"].is_array())
            for (const json& p : s["parents"])
                if (p.is_array() && p.size() == 2 && p[0].is_number_integer() && p[1].is_string())
                    c.parents.emplace_back(p[0].get<int>(), p[1].get<std::string>());
        o.suggestions.push_back(std::move(c));
    }
    return o;
}

} // namespace

// Splits the query into the q texts to send and the terms to check on titles here. If every
// sendable term fits in 100 characters, one call asks for all of them. Otherwise the shortest
// terms that fit go to eBay. If no term fits, one group of alternatives is spread over up to
// maxCalls calls. An empty q list with tooLong unset means no listing can match.
TEbayPlan PlanEbayQuery(const TSearchQuery& query, int maxCalls)
{
    TEbayPlan plan;
    struct TSendable
    {
        std::size_t term;
        std::vector<std::string> alternatives;
        std::string text;
    };
    std::vector<TSendable> sendable;
    // One flag per term, set when the term must be checked on the titles here; finish turns the
    // flags into plan.local in the terms' own order.
    std::vector<char> local(query.parsed.Terms().size(), 0);
    const auto& terms = query.parsed.Terms();
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const TKeywordTerm& term = terms[t];
        if (term.exclude) {
            local[t] = 1; // eBay documents no exclusions
            continue;
        }
        // Wildcards and phrases eBay does not know: the titles are checked here, unless the
        // words may sit in a description we never see.
        bool unsupported = false, unbounded = false;
        std::vector<std::string> alternatives;
        for (const TKeywordAtom& atom : term.alternatives) {
            // A phrase or a wildcard cannot be matched exactly by eBay, so the term is checked
            // here as well.
            unsupported = unsupported || atom.HasWildcard() || atom.phrase;
            std::string text = AlternativeText(atom);
            // An alternative with nothing worth sending would make the whole group match almost
            // anything.
            if (text.empty())
                unbounded = true;
            else if (query.descriptionSearch || text.size() <= kMaxTitle)
                alternatives.push_back(std::move(text)); // longer ones fit in no title
        }
        if (unsupported && !query.descriptionSearch)
            local[t] = 1;
        if (unbounded)
            continue; // an alternative that matches almost anything: nothing to narrow by
        if (alternatives.empty()) {
            // Nothing this term asks for can stand in a title: no listing matches.
            plan.q.clear();
            plan.local.clear();
            plan.leftOut = "no title can hold a required word";
            return plan;
        }
        TSendable s{t, alternatives, GroupText(alternatives)};
        sendable.push_back(std::move(s));
    }

    auto joined = [&](const std::vector<std::size_t>& chosen) {
        std::string q;
        for (std::size_t i : chosen) {
            if (!q.empty())
                q += ' ';
            q += sendable[i].text;
        }
        return q;
    };
    std::vector<std::size_t> all(sendable.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    std::string q = joined(all);
    // Marks every term not sent as checked here, and records its first 60 characters in leftOut.
    // plan.local then lists the flagged terms in their original order.
    auto finish = [&](const std::vector<std::size_t>& sent) {
        std::vector<char> isSent(sendable.size(), 0);
        for (std::size_t i : sent)
            isSent[i] = 1;
        for (std::size_t i = 0; i < sendable.size(); ++i)
            if (!isSent[i]) {
                local[sendable[i].term] = 1;
                plan.leftOut += (plan.leftOut.empty() ? "" : " ") + sendable[i].text.substr(0, 60);
            }
        for (std::size_t t = 0; t < terms.size(); ++t)
            if (local[t])
                plan.local.push_back(terms[t]);
    };
    // Everything fits: one call, with only exclusions, wildcards and phrases left for the local
    // check.
    if (q.size() <= kMaxQ) {
        plan.q = {q};
        finish(all);
        return plan;
    }

    // Too long for one call: the shortest terms that fit go to eBay, the rest are checked on
    // the titles here. A group of alternatives is sent whole or not at all.
    std::vector<std::size_t> order = all;
    // The shortest texts are tried first, and texts of equal length keep their order. For example,
    // with lengths 60, 30 and 50, the 30 and the 50 take 81 characters with the space, and the 60
    // would make 142, so it is checked here.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sendable[a].text.size() < sendable[b].text.size();
    });
    std::vector<std::size_t> chosen;
    std::size_t size = 0;
    for (std::size_t i : order) {
        const std::size_t add = sendable[i].text.size() + (size > 0 ? 1 : 0);
        if (size + add <= kMaxQ) {
            chosen.push_back(i);
            size += add;
        }
    }
    if (!chosen.empty()) {
        // The chosen terms are put back in the query's order.
        std::sort(chosen.begin(), chosen.end());
        plan.q = {joined(chosen)};
        finish(chosen);
        return plan;
    }

    // Not one term fits: the group with the most alternatives that fit is split over a few
    // calls, each asking for some of its alternatives; the other terms are checked here.
    std::size_t best = sendable.size();
    std::size_t bestFit = 0;
    for (std::size_t i = 0; i < sendable.size(); ++i) {
        // Alternatives that fit alone in parentheses; the group with the most of them wins, and
        // the first group wins a tie.
        const auto fit = static_cast<std::size_t>(
            std::count_if(sendable[i].alternatives.begin(), sendable[i].alternatives.end(),
                          [](const std::string& a) { return a.size() + 2 <= kMaxQ; }));
        if (fit > bestFit) {
            best = i;
            bestFit = fit;
        }
    }
    // No alternative fits at all, so every term is checked here. A category, or site 100, still
    // allows a search by category with an empty q; otherwise the query cannot be sent.
    if (best == sendable.size()) {
        finish({});
        if (query.categoryId > 0 || query.siteId == 100)
            plan.q = {std::string()};
        else
            plan.tooLong = true;
        return plan;
    }
    const std::vector<std::string>& alternatives = sendable[best].alternatives;
    std::vector<std::string> chunk;
    // Starts at the first alternative plus 2 for the parentheses, and grows by 2 for ", " plus
    // each further alternative.
    std::size_t chunkText = 0; // the length of "(a, b, c)"
    std::size_t asked = 0;
    auto flush = [&] {
        plan.q.push_back(GroupText(chunk));
        asked += chunk.size();
        chunk.clear();
    };
    for (const std::string& a : alternatives) {
        if (a.size() + 2 > kMaxQ)
            continue; // too long even alone
        // For example, with alternatives of 40 characters each, the first makes 42 and the second
        // 84. The third would make 126, so "(a, b)" is sent and the third starts a new chunk.
        const std::size_t grown = chunk.empty() ? a.size() + 2 : chunkText + 2 + a.size();
        if (grown > kMaxQ) {
            flush();
            // Once maxCalls texts are planned, the remaining alternatives are not searched.
            if (static_cast<int>(plan.q.size()) >= maxCalls)
                break;
            chunk.push_back(a);
            chunkText = a.size() + 2;
            continue;
        }
        chunk.push_back(a);
        chunkText = grown;
    }
    if (!chunk.empty() && static_cast<int>(plan.q.size()) < maxCalls)
        flush();
    finish({best});
    // Alternatives never asked for cannot be checked here either; leftOut reports how many were
    // dropped.
    if (asked < alternatives.size())
        plan.leftOut += (plan.leftOut.empty() ? "" : "; ") +
                        std::to_string(alternatives.size() - asked) + " of " +
                        std::to_string(alternatives.size()) + " alternatives not searched";
    return plan;
}

// The first midnight in Los Angeles after nowMs, with summer time taken from the zone's data.
std::int64_t NextPacificMidnightMs(std::int64_t nowMs)
{
    const QTimeZone zone("America/Los_Angeles");
    if (!zone.isValid()) {
        // No time zone data: Pacific standard time, eight hours behind UTC.
        const std::int64_t day = 86400000, offset = 8 * 3600000LL;
        // For example, at 20:00 UTC the next 08:00 UTC is returned, which is midnight at eight
        // hours behind.
        return ((nowMs - offset) / day + 1) * day + offset;
    }
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, zone);
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0), zone);
    return midnight.toMSecsSinceEpoch();
}

// Reads the configuration from the environment and throws std::runtime_error on any value out of
// range or on missing keys. Unset variables keep TEbayConfig's defaults.
TEbayConfig TEbayConfig::FromEnvironment()
{
    TEbayConfig c;
    c.clientId = Env("EBAY_CLIENT_ID");
    c.clientSecret = Env("EBAY_CLIENT_SECRET");
    const std::string env = Lowered(Env("EBAY_ENV"));
    // For example, EBAY_ENV=Sandbox is lower-cased and accepted, while "test" throws.
    if (!env.empty() && env != "production" && env != "sandbox")
        throw std::runtime_error("EBAY_ENV must be production or sandbox");
    if (!env.empty())
        c.environment = env;
    c.apiBase = Env("EBAY_API_BASE");
    if (c.apiBase.empty())
        c.apiBase =
            c.environment == "sandbox" ? "https://api.sandbox.ebay.com" : "https://api.ebay.com";
    // Trailing slashes are removed, since every target below starts with '/'.
    while (!c.apiBase.empty() && c.apiBase.back() == '/')
        c.apiBase.pop_back();
    if (const std::string calls = Env("EBAY_DAILY_CALLS"); !calls.empty()) {
        const auto n = ParseInt(calls);
        // A daily budget of 0 is allowed, and then every call is refused.
        if (!n || *n < 0 || *n > 100000000)
            throw std::runtime_error("EBAY_DAILY_CALLS must be a number of calls");
        c.dailyBudget = static_cast<int>(*n);
    }
    if (const std::string calls = Env("EBAY_CALLS_PER_SEARCH"); !calls.empty()) {
        const auto n = ParseInt(calls);
        if (!n || *n < 1 || *n > 20)
            throw std::runtime_error("EBAY_CALLS_PER_SEARCH must be a number from 1 to 20");
        c.callsPerSearch = static_cast<int>(*n);
    }
    c.campaignId = Env("EBAY_CAMPAIGN_ID");
    if (c.clientId.empty() || c.clientSecret.empty())
        throw std::runtime_error(
            "the ebay backend needs EBAY_CLIENT_ID and EBAY_CLIENT_SECRET (the application keys)");
    return c;
}

TEbayBackend::TEbayBackend(TEbayConfig config) : fConfig(std::move(config))
{
    const std::int64_t now = WallMs();
    StartWindow(now);
    if (!fConfig.budgetFile.empty()) {
        std::ifstream in(fConfig.budgetFile);
        std::int64_t end = 0;
        int calls = 0;
        // "<window end, ms since 1970> <calls>"; an older file or a past window starts afresh.
        if (in >> end >> calls && end > now && end - now <= 2 * 86400000LL && calls >= 0) {
            fWindowEndMs = end;
            fCalls = calls;
        }
    }
    Log("using " + fConfig.apiBase + " (" + fConfig.environment + "), " +
        std::to_string(fConfig.dailyBudget) + " calls a day, " + std::to_string(fCalls) +
        " used in the window ending " + EbayTime(fWindowEndMs) +
        (fConfig.shared ? ", counted with the other replicas" : ""));
}

TEbayBackend::~TEbayBackend() = default;

// Reads under the budget lock, since SpendCall and CheckRateLimits change these fields from other
// threads.
int TEbayBackend::CallsToday() const
{
    std::lock_guard lock(fBudgetLock);
    return fCalls;
}

std::int64_t TEbayBackend::WindowEndMs() const
{
    std::lock_guard lock(fBudgetLock);
    return fWindowEndMs;
}

// Starts a new window with no calls counted. The caller holds fBudgetLock, except in the
// constructor. With eBay's reset time known, it moves on by whole windows: a reset at 10:00
// yesterday with a 24-hour window gives 10:00 tomorrow when it is now 15:00 today. Without it, the
// window ends at the next Pacific midnight.
void TEbayBackend::StartWindow(std::int64_t nowMs)
{
    if (fEbayResetMs > 0 && fEbayWindowMs > 0) {
        std::int64_t end = fEbayResetMs;
        if (end <= nowMs)
            end += ((nowMs - end) / fEbayWindowMs + 1) * fEbayWindowMs;
        fWindowEndMs = end;
    } else {
        fWindowEndMs = NextPacificMidnightMs(nowMs);
    }
    fCalls = 0;
    // A new window lets CheckRateLimits ask eBay again.
    fWindowChecked = false;
}

// The first 16 hex digits of the client id's hash and the window's end in seconds. Replicas using
// the same keys therefore share one counter, and each window has its own.
std::string TEbayBackend::BudgetKey() const
{
    return "bidlark:ebay:" + Sha1Of(fConfig.clientId).substr(0, 16) +
           ":calls:" + std::to_string(fWindowEndMs / 1000);
}

// Rewrites the file whole, in the format the constructor reads.
void TEbayBackend::SaveBudget()
{
    if (fConfig.budgetFile.empty())
        return;
    std::ofstream out(fConfig.budgetFile, std::ios::trunc);
    out << fWindowEndMs << ' ' << fCalls << '\n';
}

// Counts one call and returns whether the budget still allows it. A window whose end has passed is
// replaced first. With shared state, the shared count decides; when the shared store gives no
// count, the local count is used.
bool TEbayBackend::SpendCall()
{
    std::lock_guard lock(fBudgetLock);
    const std::int64_t now = WallMs();
    if (now >= fWindowEndMs)
        StartWindow(now);
    if (fConfig.shared) {
        // Kept an hour past the window, so that a replica with a slightly late clock still
        // counts into it.
        const auto n = fConfig.shared->Increment(BudgetKey(), fWindowEndMs / 1000 + 3600);
        if (n) {
            // The shared count is capped at 2^30 before narrowing to int.
            fCalls = static_cast<int>(std::min<std::int64_t>(*n, 1 << 30));
            SaveBudget();
            // The count has already been raised when this refuses, so the call that reached the
            // limit is counted too.
            return *n <= fConfig.dailyBudget;
        }
    }
    if (fCalls >= fConfig.dailyBudget)
        return false;
    ++fCalls;
    SaveBudget();
    return true;
}

// eBay's own account of the quota: when the window resets (a fixed time of day, not midnight
// UTC) and how many calls it has already counted, also those of other users of the same keys.
void TEbayBackend::CheckRateLimits(const std::string& token)
{
    {
        std::lock_guard lock(fBudgetLock);
        const auto now = std::chrono::steady_clock::now();
        // At most one check per window once it has succeeded, and at most one attempt every 10
        // minutes. The lock is released before the HTTP call, so other calls are not held up by
        // it.
        if (fWindowChecked || (fLastCheck != std::chrono::steady_clock::time_point{} &&
                               now - fLastCheck < std::chrono::minutes(10)))
            return;
        fLastCheck = now;
        fWindowChecked = true;
    }
    const TWebClient client(fConfig.timeoutSeconds);
    const TWebAnswer a =
        client.Get(fConfig.apiBase +
                       "/developer/analytics/v1_beta/rate_limit/?api_context=buy&api_name=browse",
                   {{"Authorization", "Bearer " + token}});
    const json j = a.status == 200 ? json::parse(a.body, nullptr, false) : json();
    const json* rate = nullptr;
    // Looks for the buy.browse resource in any API entry of the answer; if several match, the last
    // one found is used.
    if (j.is_object() && j.contains("rateLimits") && j["rateLimits"].is_array())
        for (const json& api : j["rateLimits"])
            if (api.is_object() && api.contains("resources") && api["resources"].is_array())
                for (const json& r : api["resources"])
                    if (r.is_object() && JsonString(r, "name") == "buy.browse" &&
                        r.contains("rates") && r["rates"].is_array() && !r["rates"].empty() &&
                        r["rates"][0].is_object())
                        rate = &r["rates"][0];
    const auto reset = rate ? ParseEbayTimeMs(JsonString(*rate, "reset")) : std::nullopt;
    // Clearing the flag lets a later call try again once the 10 minutes have passed.
    if (!rate || !reset) {
        Log("eBay's rate-limit call gave no window (HTTP " + std::to_string(a.status) +
            "); the budget resets at midnight US Pacific time");
        std::lock_guard lock(fBudgetLock);
        fWindowChecked = false;
        return;
    }
    // The window length defaults to 86400 seconds.
    const std::int64_t window = JsonInt(*rate, "timeWindow", 86400) * 1000;
    // The calls eBay has already counted, which includes those of other users of the same keys.
    const std::int64_t used = JsonInt(*rate, "limit") - JsonInt(*rate, "remaining");
    std::lock_guard lock(fBudgetLock);
    fEbayResetMs = *reset;
    fEbayWindowMs = window > 0 ? window : 86400000;
    const std::int64_t now = WallMs();
    bool moved = false;
    // eBay's reset differs from the window we assumed, so the window is started again at eBay's
    // time, keeping the calls already counted.
    if (*reset > now && *reset != fWindowEndMs) {
        // Our guess of the window was wrong: the calls counted so far move into eBay's.
        const int calls = fCalls;
        StartWindow(now);
        fCalls = calls;
        fWindowChecked = true;
        moved = true;
    }
    // The count is only ever raised to eBay's figure, never lowered.
    if (used > fCalls)
        fCalls = static_cast<int>(std::min<std::int64_t>(used, 1 << 30));
    if (fConfig.shared && (moved || used > 0))
        if (const auto n = fConfig.shared->RaiseTo(BudgetKey(), fCalls, fWindowEndMs / 1000 + 3600))
            fCalls = static_cast<int>(std::min<std::int64_t>(*n, 1 << 30));
    SaveBudget();
    Log("eBay's quota window ends " + EbayTime(fWindowEndMs) + "; " + std::to_string(fCalls) +
        " calls counted in it");
}

// Returns a valid token, from the cache or newly requested. An empty result comes with error and
// status set. fTokenLock is held throughout, so concurrent callers wait for one request rather
// than each asking for its own token.
std::string TEbayBackend::Token(bool renew, std::string& error, int& status)
{
    status = 0;
    std::lock_guard lock(fTokenLock);
    const auto now = std::chrono::steady_clock::now();
    if (!renew && !fToken.empty() && now < fTokenExpires)
        return fToken;
    // The old token is cleared first, so a failed renewal leaves no stale token in use.
    fToken.clear();
    {
        std::lock_guard budget(fBudgetLock);
        // With the budget spent, no token request is made; Get reports this as "budget".
        if (WallMs() < fWindowEndMs && fCalls >= fConfig.dailyBudget) {
            error = "budget";
            return {};
        }
    }
    const TWebClient client(fConfig.timeoutSeconds);
    const std::string basic = Base64EncodeStd(fConfig.clientId + ":" + fConfig.clientSecret);
    const TWebAnswer res = client.Post(fConfig.apiBase + "/identity/v1/oauth2/token",
                                       {{"Authorization", "Basic " + basic},
                                        {"Content-Type", "application/x-www-form-urlencoded"}},
                                       "grant_type=client_credentials&scope=" + UrlEncode(kScope));
    const json j = res.status == 200 ? json::parse(res.body, nullptr, false) : json();
    const std::string token = j.is_object() ? JsonString(j, "access_token") : std::string();
    if (token.empty()) {
        // A refused token request still counts as a call.
        SpendCall();
        if (res.status == 0)
            error = "eBay's token service did not answer (" + res.error + ")";
        else if (res.status != 200)
            error = res.body.empty() ? "{}" : res.body;
        else
            error = "eBay's token answer holds no access_token";
        // A 200 without a token reports status 0, and error then carries the reason.
        status = res.status == 200 ? 0 : res.status;
        return {};
    }
    const long long expiresIn = JsonInt(j, "expires_in", 7200);
    // Renew a little early, so that a token never runs out in the middle of a call.
    const long long margin = std::min<long long>(300, expiresIn / 10);
    fToken = token;
    fTokenExpires = now + std::chrono::seconds(std::max<long long>(0, expiresIn - margin));
    // The token request counts too, in eBay's window: that is known once the token is.
    CheckRateLimits(fToken);
    SpendCall();
    return fToken;
}

// Sends one GET to eBay with a token and a marketplace header. Budget exhaustion comes back as
// error "budget", a network failure as status 0 with an error, and any HTTP answer with its status
// and body. A 401 answer gets one renewed token and one more try.
TEbayBackend::THttpAnswer TEbayBackend::Get(const std::string& target,
                                            const std::string& marketplace, bool retryAuth)
{
    THttpAnswer answer;
    std::string error;
    int tokenStatus = 0;
    const std::string token = Token(false, error, tokenStatus);
    if (token.empty()) {
        answer.error = error;
        answer.status = tokenStatus;
        return answer;
    }
    CheckRateLimits(token);
    // Called before each search call, so the budget counts the call even when eBay then fails.
    if (!SpendCall()) {
        answer.error = "budget";
        return answer;
    }
    TWebClient::THeaders headers = {{"Authorization", "Bearer " + token},
                                    {"X-EBAY-C-MARKETPLACE-ID", marketplace}};
    // With a campaign id, eBay can return affiliate addresses in the answer.
    if (!fConfig.campaignId.empty())
        headers.emplace_back("X-EBAY-C-ENDUSERCTX",
                             "affiliateCampaignId=" + UrlEncode(fConfig.campaignId));
    const TWebAnswer res =
        TWebClient(fConfig.timeoutSeconds).Get(fConfig.apiBase + target, headers);
    if (res.status == 0) {
        answer.error = "eBay did not answer (" + res.error + ")";
        return answer;
    }
    if (res.status == 401 && retryAuth) {
        // The token expired or was revoked before its time: one new token, one more try.
        Log("token refused, renewing");
        {
            std::lock_guard lock(fTokenLock);
            // The token is cleared only if no other thread has already replaced it.
            if (fToken == token)
                fToken.clear();
        }
        // retryAuth is false here, so a second 401 is returned as it is.
        return Get(target, marketplace, false);
    }
    answer.status = res.status;
    answer.body = res.body;
    return answer;
}

// Builds the path and query of a Browse search. For example, q "ipod nano" for auctions ending
// soonest with 100 entries gives
// q=ipod%20nano&filter=buyingOptions%3A%7BAUCTION%7D&sort=endingSoonest&limit=100.
std::string TEbayBackend::BrowseTarget(const TSearchQuery& query, const TSiteInfo& site,
                                       const std::string& q, bool titlesCheckedHere)
{
    std::string target = "/buy/browse/v1/item_summary/search?";
    if (!q.empty())
        target += "q=" + UrlEncode(q) + "&";
    // Site 100 without a category searches the Motors category.
    const int category =
        query.categoryId > 0 ? query.categoryId : (site.siteId == 100 ? kMotorsCategory : 0);
    if (category > 0)
        target += "category_ids=" + std::to_string(category) + "&";
    // Without a buying-options filter eBay returns only fixed-price listings.
    std::string filter = query.type == EItemType::Auction ? "buyingOptions:{AUCTION}"
                         : query.type == EItemType::FixedPrice
                             ? "buyingOptions:{FIXED_PRICE}"
                             : "buyingOptions:{AUCTION|FIXED_PRICE}";
    // Either bound may be left open: only a minimum gives "[min]", only a maximum "[..max]".
    if (query.priceMinCents || query.priceMaxCents) {
        filter += ",price:[";
        if (query.priceMinCents)
            filter += PriceText(*query.priceMinCents);
        if (query.priceMaxCents)
            filter += ".." + PriceText(*query.priceMaxCents);
        filter += "],priceCurrency:";
        filter += site.currency;
    }
    if (query.descriptionSearch)
        filter += ",searchInDescription:true";
    target += "filter=" + UrlEncode(filter);
    switch (query.sort) {
    case EItemSort::EndDate:
        target += "&sort=endingSoonest";
        break;
    case EItemSort::StartDate:
        target += "&sort=newlyListed";
        break;
    case EItemSort::PriceLowest:
        target += "&sort=price";
        break;
    case EItemSort::PriceHighest:
        target += "&sort=-price";
        break;
    case EItemSort::BestMatch:
    case EItemSort::BidCount:
        break;
    }
    // Titles we drop on our side leave gaps; ask for more so the answer stays full.
    const int limit = titlesCheckedHere ? std::min(200, query.maxEntries * 2) : query.maxEntries;
    target += "&limit=" + std::to_string(std::max(1, limit));
    return target;
}

// Runs the plan's calls and merges their items into one answer. Each outcome is served from the
// memory cache or shared state when it is fresh. Every early return carries errors, or no items
// for a query that cannot match, and none of them are cached.
TSearchOutcome TEbayBackend::Search(const TSearchQuery& query)
{
    TSearchOutcome outcome;
    outcome.timestampMs = WallMs();
    const TSiteInfo* site = FindSite(query.siteId);
    if (!site)
        site = FindSite(0);
    // Site 203 is refused without a call.
    if (query.siteId == 203) {
        outcome.errors.push_back(Error("35", "Marketplace not available.",
                                       "eBay India is no longer a functioning eBay marketplace; "
                                       "choose another site for this alert."));
        return outcome;
    }
    const TEbayPlan plan = PlanEbayQuery(query, fConfig.callsPerSearch);
    if (plan.q.empty() && !plan.tooLong) {
        Log("no listing can match (" + plan.leftOut + "); answered without a call");
        return outcome; // no items, TotalItems 0
    }
    if (plan.tooLong) {
        outcome.errors.push_back(Error("10", "Keywords too long.",
                                       "eBay searches at most 100 characters of keywords, and no "
                                       "word or group of this alert fits in them. Shorten the "
                                       "keywords or choose a category."));
        return outcome;
    }
    // An empty q alone is allowed only when a category narrows the search.
    if (plan.q.size() == 1 && plan.q[0].empty() && query.categoryId == 0 && query.siteId != 100) {
        outcome.errors.push_back(Error("10", "Keywords too vague.",
                                       "eBay needs at least one keyword without wildcards, or a "
                                       "category."));
        return outcome;
    }

    TSearchQuery keyQuery = query;
    keyQuery.host.clear(); // eBay's answer does not depend on how the program reached us
    // The cache key covers everything else about the query, so queries that differ only in host
    // share an entry.
    const std::string key = keyQuery.CacheKey();
    const std::string sharedKey = "bidlark:ebay:search:" + Sha1Of(key);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(fCacheLock);
        auto it = fCache.find(key);
        // An entry older than cacheSeconds is ignored here and removed when a new answer is
        // stored.
        if (it != fCache.end() && now - it->second.at < std::chrono::seconds(fConfig.cacheSeconds))
            return *it->second.outcome;
    }
    // An answer found in shared state is returned without being copied into the memory cache.
    if (fConfig.shared)
        if (const auto text = fConfig.shared->Get(sharedKey))
            if (auto cached = OutcomeOfJson(*text))
                return *cached;
    if (query.payPalOnly)
        Log("paymentMethod=PayPal has no equivalent in eBay's Browse API; searching without it");
    if (query.sort == EItemSort::BidCount)
        Log("itemSort=BidCount has no equivalent in eBay's Browse API; using best match");
    if (!plan.leftOut.empty())
        Log("keywords longer than eBay's 100 characters: " + std::to_string(plan.q.size()) +
            " call(s); checked on the titles or left out: " + plan.leftOut);

    // The terms checked on titles here. With none, every title is taken as eBay sent it.
    const TKeywordQuery local = TKeywordQuery::FromTerms(plan.local);
    const bool checkTitles = !plan.local.empty();
    std::set<std::string> seen;
    std::int64_t total = 0, dropped = 0;
    int answered = 0;
    for (const std::string& q : plan.q) {
        const THttpAnswer answer =
            Get(BrowseTarget(query, *site, q, checkTitles), site->marketplace, true);
        // The budget ran out partway: the items of the calls already made are returned. With none
        // made, the user sees when searches resume.
        if (answer.error == "budget") {
            if (answered > 0)
                break; // what the calls made so far found
            std::lock_guard lock(fBudgetLock);
            outcome.errors.push_back(
                Error("518", "Daily call limit reached.",
                      "The service has used the " + std::to_string(fConfig.dailyBudget) +
                          " eBay calls it may make a day; searches resume at " +
                          EbayTime(fWindowEndMs).substr(0, 16) + " UTC."));
            return outcome;
        }
        if (answer.status == 0) {
            outcome.errors = {Error("2", "eBay is not reachable.", answer.error)};
            return outcome;
        }
        // An error from the token request, or a status other than 200, is turned into eBay's own
        // errors.
        if (!answer.error.empty() || answer.status != 200) {
            outcome.errors =
                ErrorsOf(answer.status, answer.error.empty() ? answer.body : answer.error, site);
            return outcome;
        }
        const json j = json::parse(answer.body, nullptr, false);
        if (!j.is_object()) {
            outcome.errors = {Error("3", "eBay's answer cannot be read.",
                                    "eBay answered with text that is not JSON.")};
            return outcome;
        }
        if (auto it = j.find("warnings"); it != j.end() && it->is_array()) {
            for (const json& w : *it) {
                if (!w.is_object())
                    continue;
                const TApiError e = ErrorOfEntry(w, 200);
                // Warnings 12002 and 12012 are reported as errors and stop the search; other
                // warnings are only logged.
                const bool dropsFilter = std::any_of(
                    std::begin(kDroppedFilterWarnings), std::end(kDroppedFilterWarnings),
                    [&](int id) { return e.errorCode == std::to_string(id); });
                if (dropsFilter)
                    outcome.errors.push_back(e);
                else
                    Log("warning " + e.errorCode + ": " + CleanLine(e.longMessage, 300));
            }
            if (!outcome.errors.empty())
                return outcome; // eBay searched without a filter the user set
        }
        ++answered;
        // The totals of all calls are added together.
        total += JsonInt(j, "total");
        if (auto it = j.find("itemSummaries"); it != j.end() && it->is_array())
            for (const json& s : *it) {
                auto item = ItemOf(s, outcome.timestampMs, *site);
                if (!item)
                    continue;
                if (checkTitles && !local.MatchesWords(SplitWords(item->title))) {
                    ++dropped;
                    continue;
                }
                // An item found by more than one call is kept once, at its first place.
                if (seen.insert(item->itemId).second)
                    outcome.items.push_back(std::move(*item));
            }
    }
    if (plan.q.size() > 1) {
        // Each call's answer is in the order asked for; so is their union.
        auto before = [&](const TItem& a, const TItem& b) {
            switch (query.sort) {
            case EItemSort::EndDate:
                return a.endMs.value_or(0) < b.endMs.value_or(0);
            case EItemSort::StartDate:
                return a.startMs > b.startMs;
            case EItemSort::PriceLowest:
                return a.priceCents < b.priceCents;
            case EItemSort::PriceHighest:
                return a.priceCents > b.priceCents;
            case EItemSort::BestMatch:
            case EItemSort::BidCount:
                break;
            }
            // BestMatch and BidCount compare as equal, so the stable sort keeps the items in the
            // order the calls returned them.
            return false;
        };
        std::stable_sort(outcome.items.begin(), outcome.items.end(), before);
    }
    if (static_cast<int>(outcome.items.size()) > query.maxEntries)
        outcome.items.resize(static_cast<std::size_t>(query.maxEntries));
    // Titles dropped here are taken off eBay's total, which never falls below the items sent.
    outcome.totalItems =
        std::max<std::int64_t>(total - dropped, static_cast<std::int64_t>(outcome.items.size()));

    if (fConfig.shared)
        fConfig.shared->Set(sharedKey, OutcomeJson(outcome).dump(), fConfig.cacheSeconds);
    std::lock_guard lock(fCacheLock);
    // Expired entries are removed whenever an answer is stored. Once 200 fresh entries are held,
    // new answers are not cached in memory.
    for (auto it = fCache.begin(); it != fCache.end();)
        it = now - it->second.at >= std::chrono::seconds(fConfig.cacheSeconds) ? fCache.erase(it)
                                                                               : std::next(it);
    if (fCache.size() < 200)
        fCache[key] = TCached{now, std::make_shared<const TSearchOutcome>(outcome)};
    return outcome;
}

// Suggests categories for a keyword from eBay's taxonomy, through the same caches and budget as
// searches. The category tree id is asked for once per marketplace and then kept for the life of
// the backend.
TSuggestOutcome TEbayBackend::Suggest(const std::string& keyword)
{
    TSuggestOutcome outcome;
    outcome.timestampMs = WallMs();
    const std::string marketplace = "EBAY_US"; // the program sends no site with this request
    const std::string sharedKey = "bidlark:ebay:suggest:" + Sha1Of(keyword);
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(fCacheLock);
        auto it = fSuggestCache.find(keyword);
        if (it != fSuggestCache.end() &&
            now - it->second.first < std::chrono::seconds(fConfig.cacheSeconds))
            return it->second.second;
    }
    if (fConfig.shared)
        if (const auto text = fConfig.shared->Get(sharedKey))
            if (auto cached = SuggestionsOfJson(*text))
                return *cached;
    // Turns a failed call into the outcome's errors: "budget", no answer, or eBay's own errors.
    auto fail = [&](const THttpAnswer& a) {
        if (a.error == "budget")
            outcome.errors.push_back(Error("518", "Daily call limit reached.",
                                           "The service has used its eBay calls for today."));
        else if (a.status == 0)
            outcome.errors.push_back(Error("2", "eBay is not reachable.", a.error));
        else
            outcome.errors = ErrorsOf(a.status, a.error.empty() ? a.body : a.error, nullptr);
        return outcome;
    };

    std::string treeId;
    {
        std::lock_guard lock(fCacheLock);
        if (auto it = fTreeIds.find(marketplace); it != fTreeIds.end())
            treeId = it->second;
    }
    if (treeId.empty()) {
        const THttpAnswer a =
            Get("/commerce/taxonomy/v1/get_default_category_tree_id?marketplace_id=" + marketplace,
                marketplace, true);
        if (!a.error.empty() || a.status != 200)
            return fail(a);
        const json j = json::parse(a.body, nullptr, false);
        treeId = j.is_object() ? JsonString(j, "categoryTreeId") : std::string();
        // An answer without a tree id is reported through fail as status 500 with body "{}", which
        // ErrorsOf turns into its general error.
        if (treeId.empty())
            return fail(THttpAnswer{500, "{}", {}});
        std::lock_guard lock(fCacheLock);
        fTreeIds[marketplace] = treeId;
    }
    const THttpAnswer a = Get("/commerce/taxonomy/v1/category_tree/" + UrlEncode(treeId) +
                                  "/get_category_suggestions?q=" + UrlEncode(keyword),
                              marketplace, true);
    // 204 No Content: nothing fits the keyword. That is an answer (no suggestions), not a
    // failure, and is cached like any other.
    if (!a.error.empty() || (a.status != 200 && a.status != 204))
        return fail(a);
    // A 204 has no body, so it yields no suggestions.
    const json j = a.status == 200 ? json::parse(a.body, nullptr, false) : json();
    if (j.is_object())
        if (auto it = j.find("categorySuggestions"); it != j.end() && it->is_array())
            for (const json& s : *it) {
                if (!s.is_object() || !s.contains("category") || !s["category"].is_object())
                    continue;
                TCategorySuggestion sug;
                sug.id =
                    static_cast<int>(ParseInt(JsonString(s["category"], "categoryId")).value_or(0));
                sug.name = JsonString(s["category"], "categoryName");
                // Suggestions without a usable id are skipped and do not count toward the 10.
                if (sug.id <= 0)
                    continue;
                if (auto an = s.find("categoryTreeNodeAncestors"); an != s.end() && an->is_array())
                    for (const json& p : *an) {
                        // The root carries no useful name; ancestors come nearest first.
                        if (!p.is_object() || (p.contains("categoryTreeNodeLevel") &&
                                               p["categoryTreeNodeLevel"] == 0))
                            continue;
                        // Inserting each ancestor at the front reverses eBay's order, so parents
                        // run from the top level down to the nearest.
                        sug.parents.insert(
                            sug.parents.begin(),
                            {static_cast<int>(ParseInt(JsonString(p, "categoryId")).value_or(0)),
                             JsonString(p, "categoryName")});
                    }
                outcome.suggestions.push_back(std::move(sug));
                if (outcome.suggestions.size() == 10)
                    break;
            }
    // eBay gives no share per category, only an order: shares falling with the rank stand in.
    const int n = static_cast<int>(outcome.suggestions.size());
    // Shares fall with rank. For example, 4 suggestions give 40, 30, 20 and 10, and 3 give 50, 33
    // and 16, so the total may fall short of 100.
    const int weights = n * (n + 1) / 2;
    for (int i = 0; i < n; ++i)
        outcome.suggestions[i].percent = weights > 0 ? 100 * (n - i) / weights : 0;
    if (fConfig.shared)
        fConfig.shared->Set(sharedKey, SuggestionsJson(outcome).dump(), fConfig.cacheSeconds);
    std::lock_guard lock(fCacheLock);
    // Past 1000 keywords, the suggestion cache is emptied at once.
    if (fSuggestCache.size() > 1000)
        fSuggestCache.clear();
    fSuggestCache[keyword] = {now, outcome};
    return outcome;
}

// The host is ignored: items always point at eBay's own page.
std::string TEbayBackend::ItemAddress(const std::string& itemId, const std::string&)
{
    return "https://www.ebay.com/itm/" + itemId;
}
