#pragma once

// Helpers shared by the service tests: searches composed and answers read with the program's own
// routines, requests changed on purpose and signed again the program's way, and plain HTTP
// exchanges (libcurl) that show every status and header.

#include "cls.Alert.h"
#include "untHashesEncodings.h"
#include "untSearchRequest.h"
#include "untSearchResponse.h"

#include <curl/curl.h>
#include <pugixml.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

inline TAlert SearchAlert(const std::string& keywords)
{
    TAlert a;
    a.SetName(QStringLiteral("Test"));
    a.SetKeywords(QString::fromStdString(keywords));
    return a;
}

// The address the program sends for the alert, without scheme and host.
inline std::string SearchTarget(const TAlert& alert, const std::string& key = "815")
{
    const QString base = QStringLiteral("http://h");
    return ComposeSearchRequest(alert, base, QString::fromStdString(key))
        .url.mid(base.size())
        .toStdString();
}

inline std::string SearchTarget(const std::string& keywords)
{
    return SearchTarget(SearchAlert(keywords));
}

inline std::string B64(const std::string& text)
{
    return Base64Encode(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())))
        .toStdString();
}

// The category request as the program signs it: the search's digests without an entry count.
inline std::string SuggestTarget(const std::string& keyword, const std::string& key = "4711")
{
    const QString q = QString::fromStdString(B64(keyword)), k = QString::fromStdString(key);
    return "/ebayAPI/bidlark/category_suggest.php?query=" + q.toStdString() +
           "&securityHash=" + SignatureHash2(k, SignatureHash1(q, k, QString())).toStdString() +
           "&securityKey=" + key;
}

// The target with one key set to `value` (added at the end when missing; removed when nullopt),
// then signed again the program's way unless `resign` is false.
inline std::string Changed(const std::string& target, const std::string& key,
                           const std::optional<std::string>& value, bool resign = true)
{
    const std::size_t q = target.find('?');
    std::vector<std::pair<std::string, std::string>> pieces;
    for (std::size_t at = q + 1; q != std::string::npos && at <= target.size();) {
        const std::size_t end = std::min(target.find('&', at), target.size());
        const std::string piece = target.substr(at, end - at);
        const std::size_t eq = piece.find('=');
        pieces.emplace_back(piece.substr(0, eq),
                            eq == std::string::npos ? std::string() : piece.substr(eq + 1));
        at = end + 1;
    }
    bool found = false;
    for (auto it = pieces.begin(); it != pieces.end();) {
        if (it->first == key) {
            found = true;
            if (!value) {
                it = pieces.erase(it);
                continue;
            }
            it->second = *value;
        }
        ++it;
    }
    if (!found && value)
        pieces.emplace_back(key, *value);
    auto get = [&](const char* name) {
        for (const auto& [k, v] : pieces)
            if (k == name)
                return QString::fromStdString(v);
        return QString();
    };
    if (resign) {
        const bool search = target.find("category_suggest") == std::string::npos;
        const QString hash = SignatureHash2(get("securityKey"),
                                            SignatureHash1(get("query"), get("securityKey"),
                                                           search ? get("maxEntries") : QString()));
        for (auto& [k, v] : pieces)
            if (k == "securityHash")
                v = hash.toStdString();
    }
    std::string out = target.substr(0, q) + "?";
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out += (i ? "&" : "") + pieces[i].first + "=" + pieces[i].second;
    return out;
}

// The answer as the program reads it.
inline TSearchAnswer ReadAnswer(const std::string& body)
{
    return ParseSearchAnswer(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
}

// The children of each Item by name, for what the service sends beyond what the program reads
// (ListingType, PrimaryCategoryID, PaymentMethods).
inline std::vector<std::map<std::string, std::string>> ItemElements(const std::string& xml)
{
    std::vector<std::map<std::string, std::string>> out;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size()))
        return out;
    for (pugi::xml_node item : doc.document_element().child("SearchResult").child("ItemArray"))
        if (std::string(item.name()) == "Item") {
            std::map<std::string, std::string> fields;
            for (pugi::xml_node f : item.children())
                fields[f.name()] = f.text().get();
            out.push_back(std::move(fields));
        }
    return out;
}

struct TAnswer
{
    int status = 0; // 0: no answer
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
    std::string error;

    std::string Header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

namespace service_test_detail {
inline std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out)
{
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}
inline std::size_t CollectHeader(char* data, std::size_t size, std::size_t n, void* out)
{
    auto* headers = static_cast<std::map<std::string, std::string>*>(out);
    std::string line(data, size * n);
    const std::size_t colon = line.find(':');
    if (line.rfind("HTTP/", 0) == 0)
        headers->clear();
    else if (colon != std::string::npos) {
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        (*headers)[name] = value;
    }
    return size * n;
}
} // namespace service_test_detail

// One exchange on a fresh connection. The target is sent exactly as given.
inline TAnswer HttpGet(int port, const std::string& target,
                       const std::vector<std::string>& headers = {}, bool head = false)
{
    TAnswer a;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    curl_slist* list = nullptr;
    for (const std::string& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, service_test_detail::Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, service_test_detail::CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (head)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        a.status = static_cast<int>(status);
    } else {
        a.error = curl_easy_strerror(rc);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return a;
}

// One GET written on a socket as it stands, for requests larger than libcurl sends; the answer's
// status and body (the connection is asked to close).
inline TAnswer RawGet(int port, const std::string& target)
{
    TAnswer a;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        a.error = "cannot connect";
        return a;
    }
    timeval tv{30, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string got;
    std::thread sender([&] { ::send(s, request.data(), request.size(), MSG_NOSIGNAL); });
    char buf[65536];
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    sender.join();
    ::close(s);
    const std::size_t end = got.find("\r\n\r\n");
    if (got.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
        a.error = "no answer";
        return a;
    }
    a.status = std::atoi(got.c_str() + 9);
    a.body = got.substr(end + 4);
    return a;
}
