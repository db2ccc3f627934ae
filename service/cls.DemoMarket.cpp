/*
 * Simulates a market whose listings follow only from hashes of a seed, the query's canonical
 * keywords, its site and category, and a slot number on a time line, so the same query at the same
 * second always gets the same answer. SearchAt first gets the query's TStream from StreamFor: its
 * required terms written out, its categories and its site. It then walks every listing slot of the
 * last week, filters them by time, type, payment, description and price, sorts only the head it
 * needs and builds titles just for that head. Remember keeps the items it sends so that KnownItem
 * can serve their pages, and NowMs is wall time plus an offset that Advance moves.
 */
#include "cls.DemoMarket.h"

#include "untServiceText.h"

#include <algorithm>
#include <chrono>

namespace {

// Spreads every input bit over all 64 output bits with an add and several shift-xor and multiply
// steps. Each random choice below is one Mix of a listing's hash plus a small distinct number, so
// the choices are independent of each other yet the same on every run.
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Folds each byte of text into h after xoring a fixed value into it, then mixes the result. The
// same seed and text always give the same stream hash, and another seed gives another market.
std::uint64_t HashText(std::uint64_t h, std::string_view text)
{
    h ^= 1469598103934665603ull;
    for (char c : text)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return Mix(h);
}

// Chooses by h modulo the size, so the same h always picks the same element. The vector must hold
// at least one element.
template <class T> const T& Pick(const std::vector<T>& v, std::uint64_t h)
{
    return v[h % v.size()];
}

// Word lists for titles and descriptions. Their order matters: reordering them changes every
// generated title for a given seed.
const std::vector<const char*> kConditions = {"New",  "Brand New",   "Used",     "Boxed",
                                              "Mint", "Refurbished", "Vintage",  "Sealed",
                                              "Rare", "Genuine",     "Excellent"};
const std::vector<const char*> kExtras = {"Bundle",     "Lot",       "with Box", "Complete",
                                          "Collection", "Tested",    "Original", "Limited",
                                          "Fast Ship",  "Free Post", "Spares",   "Edition"};
// A model prefix is always followed by a number from 2 to 10 in a title, such as "Gen 4".
const std::vector<const char*> kModelPrefixes = {"Mk", "Series", "Gen", "Pro", "V", "Type"};
// Each '*' of a wildcard word is filled with one of these, so a term written "nan*" appears in
// titles as, for example, "nans" or "nanmax".
const std::vector<const char*> kStarFill = {"s", "er", "x", "pro", "max", "ette"};
const std::vector<const char*> kPlaces = {"London", "Chicago", "Lyon",    "Milan",
                                          "Madrid", "Sydney",  "Toronto", "Antwerp"};

// Auctions run 1, 3, 5 or 7 days, fixed-price listings 3, 5 or 7: every query then has
// listings ending within the hour and within the day, and new ones from the last hour.
constexpr std::int64_t kAuctionDays[] = {1, 3, 5, 7};
constexpr std::int64_t kFixedDays[] = {3, 5, 7};
// The longest run, a week. No listing that started before now minus this can still be open, which
// bounds the slots that SearchAt scans.
constexpr std::int64_t kMaxDuration = 7 * 86400;

// Upper-cases only an ASCII first letter; any other first byte, including the lead byte of a UTF-8
// character, is left as it is.
std::string Capitalised(const std::string& word)
{
    std::string w = word;
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z')
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

std::int64_t WallClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A listing slot that passed the cheap numeric filters. Only k and h are needed to derive its
// title, category and description again later, so titles are built only for the listings actually
// looked at.
struct TCandidate
{
    // The slot number; sorting uses it as a tie-breaker so that equal keys still come out in a
    // repeatable order.
    std::int64_t k;
    std::uint64_t h;
    std::int64_t startS;
    std::int64_t endS;
    std::int64_t priceCents;
    std::int64_t binCents; // 0: none
    int bids;
    bool auction;
    bool payPal;
    bool descOnly;
};

// Words of titles built and matched to count the listings an answer does not send.
constexpr std::size_t kCountBudget = 300000;

} // namespace

// Everything about a query that does not change with time. StreamFor builds it once per key, and
// searches then share it without changing it.
struct TDemoMarket::TStream
{
    std::uint64_t hash = 0;
    TKeywordQuery parsed;
    // For each required term, the ways it may appear in a title (each a list of words); the
    // ways that an exclusion of the same query would hit are left out.
    std::vector<std::vector<std::vector<std::string>>> terms;
    bool impossible = false;                  // a required term that every exclusion rules out
    std::vector<const TCategory*> categories; // repeated by weight
    const TSiteInfo* site = nullptr;
};

// The seed is mixed once, so that small seeds such as 1 still spread over all the bits.
TDemoMarket::TDemoMarket(std::uint64_t seed) : fSeed(Mix(seed)) {}

TDemoMarket::~TDemoMarket() = default;

std::int64_t TDemoMarket::NowMs() const
{
    // The offset is read atomically, so Advance may run while searches read the clock.
    return WallClockMs() + fOffsetMs.load();
}

void TDemoMarket::Advance(std::int64_t seconds)
{
    fOffsetMs += seconds * 1000;
}

// Returns the cached stream for the query's keywords, site and category, or builds a new one. The
// lock is held only for the lookup and the insert, not while building, so two threads may both
// build the same key. emplace keeps whichever was stored first, and the other thread still returns
// its own copy.
std::shared_ptr<const TDemoMarket::TStream> TDemoMarket::StreamFor(const TSearchQuery& query)
{
    const std::string canonical = query.parsed.Canonical();
    std::string key = canonical;
    // The unit separator keeps the fields of the key apart, so keywords ending in a digit cannot
    // run into the site id.
    key += '\x1F';
    key += std::to_string(query.siteId);
    key += '\x1F';
    key += std::to_string(query.categoryId);
    {
        std::lock_guard lock(fStreamsLock);
        auto it = fStreams.find(key);
        if (it != fStreams.end())
            return it->second;
    }

    auto stream = std::make_shared<TStream>();
    stream->hash = HashText(fSeed, key);
    stream->parsed = query.parsed;
    // An unknown site id falls back to site 0, so stream->site is never null afterwards.
    stream->site = FindSite(query.siteId);
    if (!stream->site)
        stream->site = FindSite(0);

    // A way of writing a term that an exclusion of the same query would hit is never used.
    std::vector<TKeywordTerm> excludeTerms;
    for (const TKeywordTerm& t : query.parsed.Terms())
        if (t.exclude)
            excludeTerms.push_back(t);
    // A query made of the exclusions alone. A way of writing a term is kept below only when this
    // query still accepts that way's words.
    const TKeywordQuery exclusions = TKeywordQuery::FromTerms(std::move(excludeTerms));
    auto excluded = [&](const std::vector<std::string>& words) {
        return !exclusions.MatchesWords(words);
    };
    // Each alternative advances th by one Mix. Its wildcard fill therefore differs from the other
    // alternatives' fills, but is the same for every search of this stream.
    std::uint64_t th = stream->hash;
    for (const TKeywordTerm& t : query.parsed.Terms()) {
        if (t.exclude)
            continue;
        std::vector<std::vector<std::string>> ways;
        for (const TKeywordAtom& atom : t.alternatives) {
            th = Mix(th);
            std::vector<std::string> words;
            for (const std::string& w : atom.words) {
                std::string real;
                // Every word of an alternative starts from the same th, and fh moves on once per
                // '*'. A word with two stars can therefore get two different fills.
                std::uint64_t fh = th;
                for (char c : w) {
                    if (c == '*') {
                        real += Pick(kStarFill, fh);
                        fh = Mix(fh);
                    } else {
                        real += c;
                    }
                }
                words.push_back(real);
            }
            // The words are joined and split again, so the exclusion check sees the same tokens
            // that a title built from them would give.
            if (!excluded(SplitWords([&] {
                    std::string joined;
                    for (const std::string& w : words)
                        joined += w + ' ';
                    return joined;
                }())))
                ways.push_back(std::move(words));
        }
        // The term is still pushed, even with no ways, so stream->terms keeps one entry per
        // required term; SearchAt returns an empty answer before it ever picks from these.
        if (ways.empty())
            stream->impossible = true;
        stream->terms.push_back(std::move(ways));
    }

    // An explicit category uses all its leaves, each once. Otherwise the suggested categories for
    // the positive words are repeated in proportion to their weight.
    if (query.categoryId > 0) {
        for (const TCategory* c : LeavesUnder(query.categoryId))
            stream->categories.push_back(c);
    } else {
        std::string positive;
        for (const auto& ways : stream->terms)
            for (const auto& way : ways)
                for (const std::string& w : way)
                    positive += w + ' ';
        for (const TCategorySuggestion& s : SuggestCategories(positive)) {
            const TCategory* c = FindCategory(s.id);
            // A suggestion of 45 percent adds 4 copies, and one under 20 percent adds 1. A
            // suggestion whose id is not found adds none. The loop stops once 10 or more entries
            // are held.
            for (int i = 0; c && i < std::max(1, s.percent / 10); ++i)
                stream->categories.push_back(c);
            if (stream->categories.size() >= 10)
                break;
        }
    }
    // With no category at all, every leaf is used, so Pick never sees an empty list.
    if (stream->categories.empty())
        for (const TCategory* c : LeavesUnder(0))
            stream->categories.push_back(c);

    // Bounded by count and by the size of the queries: a stream costs about a hundred bytes
    // per character of its query, and a query may run to several thousand characters.
    std::lock_guard lock(fStreamsLock);
    // When either limit is passed, the whole cache is dropped at once rather than evicted entry by
    // entry; streams already handed out stay alive through their shared_ptr.
    if (fStreams.size() > 4096 || fStreamsChars > kStreamsChars) {
        fStreams.clear();
        fStreamsChars = 0;
    }
    // The key's length is added only on a real insert, so a racing duplicate is not counted twice.
    if (fStreams.emplace(key, stream).second)
        fStreamsChars += key.size();
    return stream;
}

TSearchOutcome TDemoMarket::Search(const TSearchQuery& query)
{
    return SearchAt(query, NowMs());
}

TSearchOutcome TDemoMarket::SearchAt(const TSearchQuery& query, std::int64_t nowMs)
{
    TSearchOutcome outcome;
    outcome.timestampMs = nowMs;
    const std::shared_ptr<const TStream> stream = StreamFor(query);
    // A required term that every way rules out cannot match, so the answer is empty with a total
    // of 0.
    if (stream->impossible)
        return outcome;
    const std::int64_t now = nowMs / 1000;
    const std::int64_t P = kListingInterval;
    // The site's conversion in percent. For example, 100 keeps US prices and 80 lowers them by a
    // fifth.
    const int rate = stream->site->usdToLocalPercent;
    const bool hasRequired = !stream->terms.empty();

    std::vector<TCandidate> found;
    found.reserve(static_cast<std::size_t>(kMaxDuration / P) + 8);
    // Slot k holds at most one listing, which starts at k*P plus h mod P. The scan starts one slot
    // before the slot of now minus a week, so that no listing still open is missed by the integer
    // division, and it ends at the slot of now.
    const std::int64_t kFirst = (now - kMaxDuration) / P - 1;
    const std::int64_t kLast = now / P;
    for (std::int64_t k = kFirst; k <= kLast; ++k) {
        TCandidate c;
        c.k = k;
        c.h = Mix(stream->hash ^ Mix(static_cast<std::uint64_t>(k)));
        c.startS = k * P + static_cast<std::int64_t>(c.h % P);
        // The last slot's listing may start later in that slot than now, so it does not exist yet.
        if (c.startS > now)
            continue;
        const std::uint64_t r2 = Mix(c.h + 1);
        // About 55 of every 100 listings are auctions.
        c.auction = r2 % 100 < 55;
        const std::int64_t days =
            c.auction ? kAuctionDays[(r2 >> 8) % 4] : kFixedDays[(r2 >> 8) % 3];
        // Listings end at any minute of the day, not all at the hour they started.
        c.endS = c.startS + days * 86400 - static_cast<std::int64_t>((r2 >> 16) % 7200);
        if (c.endS <= now)
            continue;
        if (query.type == EItemType::Auction && !c.auction)
            continue;
        if (query.type == EItemType::FixedPrice && c.auction)
            continue;
        const std::uint64_t r5 = Mix(c.h + 5);
        // About 80 percent of listings accept PayPal.
        c.payPal = r5 % 100 < 80;
        if (query.payPalOnly && !c.payPal)
            continue;
        // About 15 percent of listings hide one required term in their description. This needs at
        // least one required term, since describe picks the hidden term by r modulo their number.
        c.descOnly = hasRequired && (r5 >> 8) % 100 < 15;
        if (c.descOnly && !query.descriptionSearch)
            continue;

        const TCategory* cat = Pick(stream->categories, Mix(c.h + 2));
        const std::uint64_t r3 = Mix(c.h + 3), r4 = Mix(c.h + 4);
        // For example, a price level of 2000 cents with r3 % 150 = 50 gives 2000 * 100 / 100 =
        // 2000, and a rate of 100 leaves the base at 2000.
        const std::int64_t base = static_cast<std::int64_t>(cat->priceLevelCents) *
                                  static_cast<std::int64_t>(50 + r3 % 150) / 100 * rate / 100;
        if (c.auction) {
            // With a base of 2000 and r4 % 40 = 10, the start price is 600 cents, never less than
            // 99.
            const std::int64_t startPrice =
                std::max<std::int64_t>(99, base * static_cast<std::int64_t>(20 + r4 % 40) / 100);
            const int maxBids = (r4 >> 8) % 4 == 0 ? 0 : static_cast<int>((r4 >> 16) % 31);
            const double f = static_cast<double>(now - c.startS) /
                             static_cast<double>(std::max<std::int64_t>(1, c.endS - c.startS));
            // Bids grow with the square of the elapsed share of the run. For example, 20 possible
            // bids halfway through give 5, and a quarter of all auctions get none at all.
            c.bids = static_cast<int>(maxBids * f * f);
            // For example, 600 cents with 4 bids gives 600 + 216 + 200 = 1016.
            c.priceCents = startPrice + startPrice * 9 * c.bids / 100 + 50 * c.bids;
            // eBay drops an auction's Buy It Now with the first bid.
            c.binCents =
                ((r4 >> 24) % 100 < 35 && c.bids == 0) ? startPrice * 22 / 10 / 100 * 100 + 99 : 0;
        } else {
            // With a base of 2000 and a factor of 100, the price is 2000 cut to whole units plus
            // 99, so 2099 cents.
            c.priceCents = std::max<std::int64_t>(
                99, base * static_cast<std::int64_t>(80 + r4 % 50) / 100 / 100 * 100 + 99);
            c.binCents = c.priceCents;
            c.bids = 0;
        }
        // The price filters run after pricing, since a price only exists once the listing's hashes
        // are drawn.
        if (query.priceMinCents && c.priceCents < *query.priceMinCents)
            continue;
        if (query.priceMaxCents && c.priceCents > *query.priceMaxCents)
            continue;
        found.push_back(c);
    }

    // Ties fall back to the slot number, and BestMatch orders by hash, so the order is total and
    // repeatable. StartDate puts the newest first.
    auto sortKey = [&](const TCandidate& a, const TCandidate& b) {
        switch (query.sort) {
        case EItemSort::EndDate:
            return a.endS != b.endS ? a.endS < b.endS : a.k < b.k;
        case EItemSort::StartDate:
            return a.startS != b.startS ? a.startS > b.startS : a.k > b.k;
        case EItemSort::PriceLowest:
            return a.priceCents != b.priceCents ? a.priceCents < b.priceCents : a.k < b.k;
        case EItemSort::PriceHighest:
            return a.priceCents != b.priceCents ? a.priceCents > b.priceCents : a.k < b.k;
        case EItemSort::BidCount:
            return a.bids != b.bids ? a.bids > b.bids : a.k < b.k;
        case EItemSort::BestMatch:
            break;
        }
        return a.h < b.h;
    };

    std::int64_t total = static_cast<std::int64_t>(found.size());
    // A negative maxEntries counts as zero. Only want plus 16 spare entries are sorted first, the
    // spare ones covering titles that fail their check.
    const std::size_t want = static_cast<std::size_t>(std::max(0, query.maxEntries));
    std::size_t sorted = std::min(found.size(), want + 16);
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(sorted),
                      found.end(), sortKey);

    // The title and description of a listing, and whether they pass the keyword check.
    auto describe = [&](const TCandidate& c, std::string& title, std::string& description) {
        const TCategory* cat = Pick(stream->categories, Mix(c.h + 2));
        std::uint64_t r = Mix(c.h + 6);

        // Title: brand, the query's words, what the thing is, and a few words of colour.
        std::vector<std::string> termWords;
        std::string hidden;
        // A description-only listing leaves one required term out of its title and puts it in the
        // description, so it matches only when the query searches descriptions.
        const std::size_t hiddenTerm =
            c.descOnly ? static_cast<std::size_t>(r % stream->terms.size()) : std::string::npos;
        for (std::size_t t = 0; t < stream->terms.size(); ++t) {
            // Each term's way of writing is picked by the listing's hash plus the term's index, so
            // the choice is the same in every answer.
            const auto& way = Pick(stream->terms[t], Mix(c.h + 100 + t));
            std::string text;
            for (const std::string& w : way)
                text += (text.empty() ? "" : " ") + Capitalised(w);
            if (t == hiddenTerm)
                hidden = text;
            else
                termWords.push_back(text);
        }
        r = Mix(r);
        title.clear();
        auto add = [&title](const std::string& piece) {
            if (piece.empty())
                return;
            if (!title.empty())
                title += ' ';
            title += piece;
        };
        // Mostly different bit ranges of r decide the title's pieces, so one Mix serves several
        // independent choices.
        const bool conditionFirst = r % 3 == 0;
        if (conditionFirst)
            add(Pick(kConditions, r >> 4));
        if (!cat->brands.empty() && (r >> 8) % 4 != 0)
            add(Pick(cat->brands, r >> 12));
        for (const std::string& w : termWords)
            add(w);
        add(Pick(cat->nouns, r >> 16));
        if ((r >> 20) % 2 == 0)
            add(std::string(Pick(kModelPrefixes, r >> 24)) + " " +
                std::to_string(2 + (r >> 28) % 9));
        if (!conditionFirst)
            add(Pick(kConditions, r >> 32));
        if ((r >> 36) % 2 == 0)
            add(Pick(kExtras, r >> 40));
        // A title over 80 characters is rebuilt from the query's words and the noun alone. It may
        // still pass 80 when the query itself is long.
        if (title.size() > 80) {
            // Keep every word the query asked for; drop only the colour.
            title.clear();
            for (const std::string& w : termWords)
                add(w);
            add(Pick(cat->nouns, r >> 16));
        }
        description = std::string(Pick(kConditions, r >> 44)) + " " + Pick(cat->nouns, r >> 16) +
                      " listed in " + cat->name + ", ships from " + Pick(kPlaces, r >> 52) + ".";
        if (!hidden.empty())
            description += " Also described as " + hidden + ".";

        // The check uses the title alone, or the title and description together when the query
        // searches descriptions.
        return query.parsed.Matches(title) ||
               (query.descriptionSearch && query.parsed.Matches(title + " " + description));
    };

    outcome.items.reserve(want);
    std::size_t i = 0;
    for (; i < found.size() && outcome.items.size() < want; ++i) {
        // The loop has reached the end of the sorted head: the next want entries are sorted on
        // demand. For example, with want 100 and 116 sorted, reaching index 116 sorts up to 216.
        if (i == sorted) {
            // Titles that failed their check used up the sorted head; sort some more.
            const std::size_t more = std::min(found.size(), sorted + want);
            std::partial_sort(found.begin() + static_cast<std::ptrdiff_t>(sorted),
                              found.begin() + static_cast<std::ptrdiff_t>(more), found.end(),
                              sortKey);
            sorted = more;
        }
        const TCandidate& c = found[i];
        const TCategory* cat = Pick(stream->categories, Mix(c.h + 2));
        std::string title, description;
        const bool ok = describe(c, title, description);
        if (!ok) {
            // A listing whose title fails is not counted in the total either.
            --total;
            continue;
        }
        TItem item;
        // The id falls between 110000000000 and 199999999998, so it always has 12 digits.
        item.itemId = std::to_string(110000000000ull + c.h % 89999999999ull);
        item.title = std::move(title);
        item.currency = stream->site->currency;
        item.priceCents = c.priceCents;
        if (c.binCents > 0)
            item.buyItNowCents = c.binCents;
        item.bidCount = c.bids;
        item.startMs = c.startS * 1000;
        item.endMs = c.endS * 1000;
        // Both addresses use the host the request came through, so the item pages lead back to
        // this service.
        item.galleryUrl = "http://" + query.host + "/img/" + item.itemId + ".png";
        item.viewUrl = "http://" + query.host + "/item/" + item.itemId;
        item.listingType = c.auction ? "Chinese" : "FixedPriceItem";
        item.categoryId = cat->id;
        item.categoryName = cat->name;
        item.payPal = c.payPal;
        // Sent items are remembered so that KnownItem can answer for them later.
        Remember(item, description);
        outcome.items.push_back(std::move(item));
    }
    // The listings not sent still count only when their titles pass too: an exclusion can hit
    // a brand, noun or condition of the title. Titles are built from the query's other words,
    // so without an exclusion they pass, and the cost (ten times that of the answer) is spared.
    // A title costs about as much as it has words: past a budget, the share of the titles
    // checked so far that failed stands for the rest.
    const auto& terms = query.parsed.Terms();
    const bool excludes =
        std::any_of(terms.begin(), terms.end(), [](const TKeywordTerm& t) { return t.exclude; });
    // For example, 3 required terms give 15 words per title, and 300000 / 15 allows 20000 titles
    // to be checked, never fewer than 500.
    const std::size_t perTitle = stream->terms.size() + 12;
    const std::size_t checkable = std::max<std::size_t>(500, kCountBudget / perTitle);
    std::size_t checked = 0, failed = 0;
    for (; excludes && i < found.size() && checked < checkable; ++i, ++checked) {
        std::string title, description;
        if (!describe(found[i], title, description)) {
            --total;
            ++failed;
        }
    }
    if (excludes && i < found.size() && checked > 0)
        total -= static_cast<std::int64_t>((found.size() - i) * failed / checked);
    // The total is never below the number of items sent.
    outcome.totalItems =
        std::max<std::int64_t>(total, static_cast<std::int64_t>(outcome.items.size()));
    return outcome;
}

// Keeps two generations of remembered items, so the pages of recent answers stay reachable while
// memory stays bounded.
void TDemoMarket::Remember(const TItem& item, const std::string& description)
{
    // Two generations: the item pages of recent answers stay reachable, memory stays bounded.
    // Counted in bytes as well, since titles grow with the query.
    std::lock_guard lock(fItemsLock);
    // When either the count or the byte limit is reached, the current generation becomes the older
    // one, and the previous older one is dropped.
    if (fItems.size() >= kRememberedItems || fItemsBytes >= kRememberedBytes) {
        fOlderItems = std::move(fItems);
        fItems.clear();
        fItemsBytes = 0;
    }
    // Bytes are counted only for a new id; replacing an existing id keeps its earlier count.
    if (fItems.insert_or_assign(item.itemId, TDemoItemRecord{item, description}).second)
        fItemsBytes += item.title.size() + description.size() + item.viewUrl.size() +
                       item.galleryUrl.size() + sizeof(TDemoItemRecord);
}

std::optional<TDemoItemRecord> TDemoMarket::KnownItem(const std::string& itemId) const
{
    std::lock_guard lock(fItemsLock);
    // The newer generation is searched first, so it wins when an id is in both.
    for (const auto* items : {&fItems, &fOlderItems}) {
        auto it = items->find(itemId);
        if (it != items->end())
            return it->second;
    }
    return std::nullopt;
}

TSuggestOutcome TDemoMarket::Suggest(const std::string& keyword)
{
    TSuggestOutcome outcome;
    outcome.timestampMs = NowMs();
    outcome.suggestions = SuggestCategories(keyword);
    return outcome;
}

std::string TDemoMarket::ItemAddress(const std::string& itemId, const std::string& host)
{
    // The item page on the given host, matching the viewUrl that SearchAt writes.
    return "http://" + host + "/item/" + itemId;
}
