/*
 * Builds the text key that identifies a search request's parameters, and looks up the fixed table
 * of supported sites by site id. CacheKey joins every field in a fixed order with '\x1F' between
 * the variable-length ones, so equal requests give equal keys.
 */
#include "untBackend.h"

std::string TSearchQuery::CacheKey() const
{
    std::string key;
    key.reserve(keywords.size() + host.size() + 64);
    key += keywords;
    // The '\x1F' separators keep neighbouring numbers apart: site 1 with maxEntries 23 gives
    // "1\x1F23", while site 12 with maxEntries 3 gives "12\x1F3".
    key += '\x1F';
    key += descriptionSearch ? '1' : '0';
    key += payPalOnly ? '1' : '0';
    // Each enum adds exactly one character, '0' plus its numeric value.
    key += static_cast<char>('0' + static_cast<int>(sort));
    key += static_cast<char>('0' + static_cast<int>(type));
    key += '\x1F';
    key += std::to_string(siteId);
    key += '\x1F';
    key += std::to_string(maxEntries);
    key += '\x1F';
    // An absent bound writes "-", which differs from every number of cents, including 0.
    key += priceMinCents ? std::to_string(*priceMinCents) : std::string("-");
    key += '\x1F';
    key += priceMaxCents ? std::to_string(*priceMaxCents) : std::string("-");
    key += '\x1F';
    key += std::to_string(categoryId);
    key += '\x1F';
    key += host;
    return key;
}

const TSiteInfo* FindSite(int siteId)
{
    static const TSiteInfo sites[] = {
        {0, "United States", "USD", "EBAY_US", 100},
        {2, "Canada", "CAD", "EBAY_CA", 137},
        {3, "United Kingdom", "GBP", "EBAY_GB", 79},
        {15, "Australia", "AUD", "EBAY_AU", 152},
        {71, "France", "EUR", "EBAY_FR", 92},
        // eBay Motors is no marketplace of its own for the Browse API: it is the US
        // marketplace's Motors category (6000), which the eBay backend adds.
        {100, "eBay Motors", "USD", "EBAY_US", 100},
        {101, "Italy", "EUR", "EBAY_IT", 92},
        {123, "Belgium", "EUR", "EBAY_BE", 92},
        {186, "Spain", "EUR", "EBAY_ES", 92},
        {201, "Hong Kong", "HKD", "EBAY_HK", 781},
        {203, "India", "INR", "EBAY_IN", 8300},
        {216, "Singapore", "SGD", "EBAY_SG", 135},
    };
    // Linear scan of the static table; an id not listed gives nullptr, which callers treat as an
    // unknown site.
    for (const TSiteInfo& s : sites)
        if (s.siteId == siteId)
            return &s;
    return nullptr;
}
