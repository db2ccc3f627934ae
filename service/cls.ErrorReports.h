#pragma once

// The record of error reports that programs send: one line per report in a file that rotates at
// a size, with a few reports a minute allowed per client address.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class TErrorReports
{
public:
    enum class EResult
    {
        Stored,
        Limited, // the client sent too many lately; not stored
        Failed   // the file could not be written
    };

    // `path` is the current file; older ones are path.1 up to path.(filesKept-1).
    TErrorReports(std::string path, std::uint64_t maxFileBytes, int filesKept, int perMinute);

    // `line` without its line break.
    EResult Record(const std::string& client, std::string_view line);

private:
    using Clock = std::chrono::steady_clock;
    bool Allow(const std::string& client, Clock::time_point now);
    void Rotate();

    std::string fPath;
    std::uint64_t fMaxFileBytes;
    int fFilesKept;
    double fPerMinute;

    std::mutex fLock;
    std::int64_t fFileBytes = -1; // -1 until the file's size has been read
    struct TBucket
    {
        double tokens;
        Clock::time_point at;
    };
    std::unordered_map<std::string, TBucket> fBuckets;
};
