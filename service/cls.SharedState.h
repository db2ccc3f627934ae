#pragma once

// State that several replicas of the service share through Redis: the eBay backend's answer
// cache and its daily call count. Every call is short and bounded by a time-out; when Redis
// cannot be reached a call fails (nullopt or false) and the caller falls back to its own state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct redisContext;

class TSharedState
{
public:
    // `url` is "redis://HOST:PORT" (port 6379 when left out). Null with the reason when the
    // address is malformed or Redis does not answer.
    static std::unique_ptr<TSharedState> Connect(const std::string& url, std::string& error);
    ~TSharedState();
    TSharedState(const TSharedState&) = delete;
    TSharedState& operator=(const TSharedState&) = delete;

    std::optional<std::string> Get(const std::string& key);
    bool Set(const std::string& key, const std::string& value, int ttlSeconds);
    // Adds one to a counter that expires at `expiresAtEpochSeconds` (set when it is created);
    // the new count.
    std::optional<std::int64_t> Increment(const std::string& key,
                                          std::int64_t expiresAtEpochSeconds);
    // Raises the counter to at least `value` (never lowers it); the count afterwards.
    std::optional<std::int64_t> RaiseTo(const std::string& key, std::int64_t value,
                                        std::int64_t expiresAtEpochSeconds);

private:
    TSharedState(std::string host, int port);
    redisContext* Context(); // connected, or null
    void Drop();
    std::optional<std::int64_t> Eval(const char* script, const std::string& key,
                                     const std::vector<std::string>& args);

    std::string fHost;
    int fPort;
    std::mutex fLock;
    redisContext* fContext = nullptr;
    bool fWarned = false;
};
