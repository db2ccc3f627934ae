/*
 * Sends HTTP GET and POST requests through libcurl and gathers each answer's status, headers and
 * body into a TWebAnswer. Each thread owns one easy handle for its lifetime. Perform resets that
 * handle's options on every call, sets them anew and lets the two callbacks append to the answer.
 * Transfer failures come back as status 0 with a text in error, not as an exception.
 */
#include "cls.WebClient.h"

#include <curl/curl.h>

#include <memory>

namespace {

constexpr std::size_t kMaxAnswer = 32 * 1024 * 1024;

struct TCurlHandle
{
    TCurlHandle() : curl(curl_easy_init()) {}
    ~TCurlHandle() { curl_easy_cleanup(curl); }
    CURL* curl;
};

// One easy handle per thread keeps its connections (and TLS sessions) to eBay open between calls.
CURL* ThreadHandle()
{
    thread_local TCurlHandle handle;
    return handle.curl;
}

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out)
{
    auto* answer = static_cast<TWebAnswer*>(out);
    // Returning fewer bytes than were given makes libcurl abort with a write error, which Perform
    // turns into status 0 and an empty body.
    if (answer->body.size() + size * n > kMaxAnswer)
        return 0;
    answer->body.append(data, size * n);
    return size * n;
}

std::size_t CollectHeader(char* data, std::size_t size, std::size_t n, void* out)
{
    auto* answer = static_cast<TWebAnswer*>(out);
    std::string line(data, size * n);
    // A status line starts a new block of headers, so only the headers of the last answer remain.
    if (line.rfind("HTTP/", 0) == 0)
        answer->headers.clear(); // a new answer after a redirect or a 100
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // The value is trimmed at both ends: "Content-Type: text/xml\r\n" is stored as the pair
        // "Content-Type" and "text/xml".
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.erase(0, 1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        answer->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * n;
}

} // namespace

TWebAnswer TWebClient::Get(const std::string& url, const THeaders& headers) const
{
    return Perform(url, headers, nullptr);
}

TWebAnswer TWebClient::Post(const std::string& url, const THeaders& headers,
                            const std::string& body) const
{
    return Perform(url, headers, &body);
}

TWebAnswer TWebClient::Perform(const std::string& url, const THeaders& headers,
                               const std::string* body) const
{
    TWebAnswer answer;
    CURL* curl = ThreadHandle();
    if (!curl) {
        answer.error = "libcurl could not be set up";
        return answer;
    }
    // The reset clears the options of the previous call but keeps the handle's open connections
    // and TLS sessions.
    curl_easy_reset(curl);
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers)
        list = curl_slist_append(list, (k + ": " + v).c_str());
    // libcurl would add "Expect: 100-continue" to larger posts; eBay needs no such round trip.
    list = curl_slist_append(list, "Expect:");
    // Frees the header list on every return path, after curl_easy_perform no longer needs it.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(list, curl_slist_free_all);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(fTimeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(fTimeoutSeconds));
    // libcurl must not use signals when it runs in several threads at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty string offers every encoding libcurl supports, and libcurl decodes the body before
    // Collect sees it.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // POSTFIELDS does not copy the data; the body stays alive until perform returns because
        // the caller holds it. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        answer.status = 0;
        answer.body.clear();
        answer.error = errorText[0] ? errorText : curl_easy_strerror(rc);
        return answer;
    }
    long status = 0;
    // HTTP error codes such as 404 still come back with their status and body; only transport
    // failures give status 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    return answer;
}
