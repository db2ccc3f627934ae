#pragma once

// The service's own calls to other web services (eBay): HTTPS through libcurl, one connection
// cache per thread so that repeated calls reuse their TLS sessions.

#include <string>
#include <utility>
#include <vector>

struct TWebAnswer
{
    int status = 0; // 0: no answer, see `error`
    std::string body;
    std::string error;
    std::vector<std::pair<std::string, std::string>> headers;
};

class TWebClient
{
public:
    using THeaders = std::vector<std::pair<std::string, std::string>>;

    explicit TWebClient(int timeoutSeconds = 15) : fTimeoutSeconds(timeoutSeconds) {}

    // `url` is absolute (scheme, host, path and query). Answers larger than 32 MB fail.
    TWebAnswer Get(const std::string& url, const THeaders& headers) const;
    TWebAnswer Post(const std::string& url, const THeaders& headers, const std::string& body) const;

private:
    TWebAnswer Perform(const std::string& url, const THeaders& headers,
                       const std::string* body) const;
    int fTimeoutSeconds;
};
