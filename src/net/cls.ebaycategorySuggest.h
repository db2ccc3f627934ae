#pragma once

#include <QString>

#include <atomic>
#include <vector>

// One category the service suggests for a keyword.
struct TCategorySuggestion
{
    int categoryId = 0;
    QString categoryName;
    int percent = 0; // share of the matching items found in this category
};
using TCategorySuggestions = std::vector<TCategorySuggestion>;

// Asks the service which eBay categories suit a keyword. Blocks its thread while it fetches.
class TeBayCategorySuggest
{
public:
    // An empty `serviceBaseUrl` means the configured service.
    explicit TeBayCategorySuggest(const QString& serviceBaseUrl = QString());

    // Fetches and reads the suggestions for the keyword (sent as typed). False, with the
    // suggestions left as they were, when the service cannot be reached or the reply is short,
    // "ERROR" or not well-formed XML. The site id is not sent: the service suggests from the
    // United States tree.
    bool RequestSuggestions(const QString& keyword, int siteId);
    // Reads a reply into the suggestions; false (and nothing changed) when it is not well-formed.
    bool ProcessResponse(const QString& reply);

    const TCategorySuggestions& Suggestions() const { return fSuggestions; }
    // A fetch under way ends soon after the flag turns true.
    void SetAbortFlag(const std::atomic<bool>* flag) { fAbort = flag; }

    // The signed address for the keyword with request key `key`.
    static QString RequestUrl(const QString& serviceBaseUrl, const QString& keyword,
                              const QString& key);

private:
    QString fServiceBaseUrl;
    const std::atomic<bool>* fAbort = nullptr;
    TCategorySuggestions fSuggestions;
};
