/*
 * Appends error reports to a log that rotates at a size limit, one line per report, once a
 * per-client token bucket has let the report through. Record holds the lock for the whole path.
 * Allow spends a token, and the file's size is read once and then tracked by the bytes written.
 * Rotate runs when the next line would push a non-empty file past the limit, and then the line and
 * its newline are appended.
 */
#include "cls.ErrorReports.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// Beyond this many clients, those whose allowance is whole again are forgotten.
constexpr std::size_t kRememberedClients = 10000;
} // namespace

TErrorReports::TErrorReports(std::string path, std::uint64_t maxFileBytes, int filesKept,
                             int perMinute)
    : fPath(std::move(path)), fMaxFileBytes(maxFileBytes), fFilesKept(std::max(1, filesKept)),
      fPerMinute(std::max(1, perMinute))
{
}

// Each client's bucket holds up to perMinute tokens and refills at perMinute per minute. With
// perMinute 6, a new client may send six reports at once and then one every ten seconds.
bool TErrorReports::Allow(const std::string& client, Clock::time_point now)
{
    if (fBuckets.size() >= kRememberedClients) {
        for (auto it = fBuckets.begin(); it != fBuckets.end();) {
            const double minutes = std::chrono::duration<double>(now - it->second.at).count() / 60;
            // A bucket that would be full by now is forgotten, since recreating it later starts
            // full and changes nothing for that client.
            it = it->second.tokens + minutes * fPerMinute >= fPerMinute ? fBuckets.erase(it)
                                                                        : std::next(it);
        }
        if (fBuckets.size() >= kRememberedClients)
            return false; // a flood from very many addresses: store nothing new for now
    }
    auto [it, fresh] = fBuckets.try_emplace(client, TBucket{fPerMinute, now});
    TBucket& b = it->second;
    if (!fresh) {
        const double minutes = std::chrono::duration<double>(now - b.at).count() / 60;
        b.tokens = std::min(fPerMinute, b.tokens + minutes * fPerMinute);
        b.at = now;
    }
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

void TErrorReports::Rotate()
{
    std::error_code ec;
    // With filesKept 3, path.1 becomes path.2 (replacing the oldest) and then path becomes path.1;
    // the next append creates path anew.
    for (int i = fFilesKept - 1; i >= 1; --i) {
        const std::string from = i == 1 ? fPath : fPath + "." + std::to_string(i - 1);
        const std::string to = fPath + "." + std::to_string(i);
        if (fs::exists(from, ec))
            fs::rename(from, to, ec);
    }
    if (fFilesKept == 1)
        fs::remove(fPath, ec);
    fFileBytes = 0;
}

TErrorReports::EResult TErrorReports::Record(const std::string& client, std::string_view line)
{
    std::lock_guard lock(fLock);
    if (!Allow(client, Clock::now()))
        return EResult::Limited;
    if (fFileBytes < 0) {
        std::error_code ec;
        const auto size = fs::file_size(fPath, ec);
        fFileBytes = ec ? 0 : static_cast<std::int64_t>(size);
    }
    const std::uint64_t add = line.size() + 1;
    // Checking only a non-empty file lets a single line longer than the limit be written, instead
    // of rotating on every call.
    if (fFileBytes > 0 && static_cast<std::uint64_t>(fFileBytes) + add > fMaxFileBytes)
        Rotate();
    std::ofstream file(fPath, std::ios::app | std::ios::binary);
    file.write(line.data(), static_cast<std::streamsize>(line.size()));
    file.put('\n');
    file.flush();
    if (!file) {
        // -1 makes the next call read the size from disk again.
        fFileBytes = -1;
        return EResult::Failed;
    }
    fFileBytes += static_cast<std::int64_t>(add);
    return EResult::Stored;
}
