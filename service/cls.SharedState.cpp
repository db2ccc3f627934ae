/*
 * Connects to one Redis server and runs single commands on it under a mutex. Each public call
 * takes fLock, asks Context for a live connection and sends one command through hiredis. When no
 * reply comes back it drops the connection, so the next call reconnects. Connect parses the
 * address and checks with PING that the server answers before handing out the object. Counters are
 * changed by Lua scripts run with EVAL, so creating a key and setting its expiry happen in one
 * atomic step on the server.
 */
#include "cls.SharedState.h"

#include "untServiceText.h"

#include <hiredis/hiredis.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Two seconds and zero microseconds, used both for connecting and, through redisSetTimeout, for
// each command, so that no call blocks much longer than this while fLock is held.
constexpr timeval kTimeout{2, 0};

struct TReplyDeleter
{
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using TReply = std::unique_ptr<redisReply, TReplyDeleter>;

// INCR that sets the expiry when it creates the key, in one step, so no replica can leave a
// counter behind that never expires.
constexpr const char* kIncrementScript =
    "local n = redis.call('INCR', KEYS[1]) "
    "if n == 1 then redis.call('EXPIREAT', KEYS[1], ARGV[1]) end "
    "return n";
// Reads the stored count, or 0 when the key is missing, and writes the new one with an absolute
// expiry only when it is larger. With 40 stored, value 35 returns 40 and changes nothing, while
// value 50 stores and returns 50.
constexpr const char* kRaiseScript =
    "local n = tonumber(redis.call('GET', KEYS[1]) or '0') "
    "local v = tonumber(ARGV[1]) "
    "if v > n then redis.call('SET', KEYS[1], v, 'EXAT', ARGV[2]) n = v end "
    "return n";

} // namespace

std::unique_ptr<TSharedState> TSharedState::Connect(const std::string& url, std::string& error)
{
    const std::string prefix = "redis://";
    // rfind at position 0 only checks that the URL starts with the prefix.
    if (url.rfind(prefix, 0) != 0) {
        error = "expected redis://HOST:PORT, got '" + url + "'";
        return nullptr;
    }
    std::string rest = url.substr(prefix.size());
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string host = rest;
    int port = 6379;
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']') == std::string::npos) {
        host = rest.substr(0, colon);
        const auto p = ParseInt(rest.substr(colon + 1));
        if (!p || *p <= 0 || *p > 65535) {
            error = "the port in '" + url + "' is not a port number";
            return nullptr;
        }
        port = static_cast<int>(*p);
    }
    if (host.empty()) {
        error = "no host in '" + url + "'";
        return nullptr;
    }
    std::unique_ptr<TSharedState> state(new TSharedState(host, port));
    // Context expects fLock to be held, as every public call holds it.
    std::lock_guard lock(state->fLock);
    redisContext* c = state->Context();
    if (!c) {
        error = "Redis at " + host + ":" + std::to_string(port) + " does not answer";
        return nullptr;
    }
    TReply pong(static_cast<redisReply*>(redisCommand(c, "PING")));
    // A null reply means the connection failed; an error reply carries its text in str.
    if (!pong || pong->type == REDIS_REPLY_ERROR) {
        error = "Redis at " + host + ":" + std::to_string(port) + " refused PING" +
                (pong ? std::string(": ") + pong->str : std::string());
        return nullptr;
    }
    return state;
}

TSharedState::TSharedState(std::string host, int port) : fHost(std::move(host)), fPort(port) {}

TSharedState::~TSharedState()
{
    Drop();
}

void TSharedState::Drop()
{
    if (fContext)
        redisFree(fContext);
    fContext = nullptr;
}

redisContext* TSharedState::Context()
{
    // A context with err set is unusable in hiredis, so it is freed and replaced by a new
    // connection.
    if (fContext && fContext->err == 0)
        return fContext;
    Drop();
    fContext = redisConnectWithTimeout(fHost.c_str(), fPort, kTimeout);
    if (!fContext || fContext->err) {
        // fWarned keeps a lasting outage to one message; a later successful connect clears it, so
        // the next outage is reported again.
        if (!fWarned)
            std::fprintf(stderr,
                         "bidlark-service: Redis at %s:%d: %s; using this replica's own "
                         "state until it answers\n",
                         fHost.c_str(), fPort, fContext ? fContext->errstr : "no memory");
        fWarned = true;
        Drop();
        return nullptr;
    }
    redisSetTimeout(fContext, kTimeout);
    fWarned = false;
    return fContext;
}

std::optional<std::string> TSharedState::Get(const std::string& key)
{
    std::lock_guard lock(fLock);
    redisContext* c = Context();
    if (!c)
        return std::nullopt;
    const char* argv[] = {"GET", key.c_str()};
    const std::size_t lens[] = {3, key.size()};
    TReply r(static_cast<redisReply*>(redisCommandArgv(c, 2, argv, lens)));
    // No reply means the connection broke; dropping it makes the next call reconnect.
    if (!r) {
        Drop();
        return std::nullopt;
    }
    // A missing key answers nil rather than a string, which gives nullopt while the connection is
    // kept.
    if (r->type != REDIS_REPLY_STRING)
        return std::nullopt;
    return std::string(r->str, r->len);
}

bool TSharedState::Set(const std::string& key, const std::string& value, int ttlSeconds)
{
    std::lock_guard lock(fLock);
    redisContext* c = Context();
    if (!c)
        return false;
    const std::string ttl = std::to_string(ttlSeconds);
    const char* argv[] = {"SET", key.c_str(), value.data(), "EX", ttl.c_str()};
    const std::size_t lens[] = {3, key.size(), value.size(), 2, ttl.size()};
    TReply r(static_cast<redisReply*>(redisCommandArgv(c, 5, argv, lens)));
    if (!r) {
        Drop();
        return false;
    }
    // SET answers with the status reply OK when it succeeds.
    return r->type == REDIS_REPLY_STATUS;
}

namespace {

std::optional<std::int64_t> RunScript(redisContext* c, const char* script, const std::string& key,
                                      const std::vector<std::string>& args, bool& broken)
{
    std::vector<const char*> argv = {"EVAL", script, "1", key.c_str()};
    // The "1" tells EVAL that one key follows; the remaining arguments reach the script as ARGV.
    std::vector<std::size_t> lens = {4, std::strlen(script), 1, key.size()};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
        lens.push_back(a.size());
    }
    TReply r(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lens.data())));
    // Only a missing reply marks the connection broken; an error reply from the script just gives
    // nullopt.
    broken = !r;
    if (!r || r->type != REDIS_REPLY_INTEGER)
        return std::nullopt;
    return r->integer;
}

} // namespace

std::optional<std::int64_t> TSharedState::Eval(const char* script, const std::string& key,
                                               const std::vector<std::string>& args)
{
    std::lock_guard lock(fLock);
    redisContext* c = Context();
    if (!c)
        return std::nullopt;
    bool broken = false;
    auto n = RunScript(c, script, key, args, broken);
    if (broken)
        Drop();
    return n;
}

std::optional<std::int64_t> TSharedState::Increment(const std::string& key,
                                                    std::int64_t expiresAtEpochSeconds)
{
    return Eval(kIncrementScript, key, {std::to_string(expiresAtEpochSeconds)});
}

std::optional<std::int64_t> TSharedState::RaiseTo(const std::string& key, std::int64_t value,
                                                  std::int64_t expiresAtEpochSeconds)
{
    return Eval(kRaiseScript, key, {std::to_string(value), std::to_string(expiresAtEpochSeconds)});
}
