/*
 * Builds a signed suggestion address for a keyword, fetches it on the caller's thread with a
 * client of its own, and reads the XML reply into category suggestions. RequestSuggestions drops
 * short, failed and refused replies before ProcessResponse parses; ProcessResponse can also be
 * given a reply directly. An abort flag set beforehand reaches the client of each later fetch.
 */
#include "cls.ebaycategorySuggest.h"

#include "untEndpoints.h"
#include "untHashesEncodings.h"
#include "untHttp.h"
#include "untLog.h"
#include "untSearchRequest.h"
#include "untServiceAnswer.h"
#include "untSettings.h"

#include <pugixml.hpp>

#include <cstring>

namespace {
// Shorter replies cannot hold a suggestion.
constexpr int kShortestReply = 20;

// Trims, then parses a whole integer: " 12 " gives 12, while "12a" or empty text gives 0.
int IntegerOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

bool Named(const pugi::xml_node& node, const char* name)
{
    return std::strcmp(node.name(), name) == 0;
}
} // namespace

TeBayCategorySuggest::TeBayCategorySuggest(const QString& serviceBaseUrl)
    : fServiceBaseUrl(serviceBaseUrl)
{
}

QString TeBayCategorySuggest::RequestUrl(const QString& serviceBaseUrl, const QString& keyword,
                                         const QString& key)
{
    // The keyword travels base64-encoded; the hash chains SignatureHash1 over the encoded query
    // and key into SignatureHash2, and the key itself is appended as securityKey.
    const QString query = Base64Encode(keyword);
    const QString hash = SignatureHash2(key, SignatureHash1(query, key, QString()));
    return Endpoints::Address(serviceBaseUrl, Endpoints::kCategorySuggest) +
           QStringLiteral("?query=") + query + QStringLiteral("&securityHash=") + hash +
           QStringLiteral("&securityKey=") + key;
}

bool TeBayCategorySuggest::RequestSuggestions(const QString& keyword, int siteId)
{
    Q_UNUSED(siteId);
    // The configured base is read at each request, so a settings change applies to the next call.
    const QString base = fServiceBaseUrl.isEmpty() ? Settings::ServiceBaseUrl() : fServiceBaseUrl;
    const QString url = RequestUrl(base, keyword, DrawRequestKey());
    siMain.LogString("Suggest URL", url);

    THttpClient client;
    if (fAbort)
        client.SetAbortFlag(fAbort);
    const QString reply = HttpGetText(url, client);
    // Checked in this order: a reply that is too short or "ERROR" fails without a log entry, a
    // refusal is logged with its reason, and anything else is parsed.
    if (reply.size() < kShortestReply || reply == QLatin1String("ERROR"))
        return false;
    if (IsServiceRefusal(reply)) {
        siMain.LogString("Suggestions refused", RefusalReason(reply));
        return false;
    }
    return ProcessResponse(reply);
}

bool TeBayCategorySuggest::ProcessResponse(const QString& reply)
{
    siMain.EnterMethod("ProcessResponse");
    pugi::xml_document doc;
    QString problem;
    // A null root means the reply did not parse; `problem` carries the reason for the log.
    const pugi::xml_node root = ParseServiceAnswer(doc, reply, problem);
    if (!root) {
        siMain.LogString("Suggestions reply is not well-formed XML", problem);
        siMain.LeaveMethod("ProcessResponse");
        return false;
    }

    for (const pugi::xml_node& list : ChildElements(root)) {
        const std::vector<pugi::xml_node> entries = ChildElements(list);
        // Entry i of a list is read into slot i of the suggestions, which take that list's entry
        // count.
        for (size_t i = 0; i < entries.size(); ++i) {
            fSuggestions.resize(entries.size());
            TCategorySuggestion& s = fSuggestions[i];
            for (const pugi::xml_node& field : ChildElements(entries[i])) {
                if (Named(field, "Category")) {
                    for (const pugi::xml_node& part : ChildElements(field)) {
                        if (Named(part, "CategoryName"))
                            s.categoryName = ElementText(part);
                        else if (Named(part, "CategoryID"))
                            s.categoryId = IntegerOrZero(ElementText(part));
                    }
                } else if (Named(field, "PercentItemFound")) {
                    s.percent = IntegerOrZero(ElementText(field));
                }
            }
        }
    }

    for (const TCategorySuggestion& s : fSuggestions) {
        siMain.LogSeparator();
        siMain.LogInt("ID: ", s.categoryId);
        siMain.LogString("Name: ", s.categoryName);
    }
    siMain.LeaveMethod("ProcessResponse");
    return true;
}
