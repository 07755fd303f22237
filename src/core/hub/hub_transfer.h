#pragma once
// Inside the hub client: one file's bytes fetched into the cache's partial file, resumed by
// Range, and the request helpers that the metadata requests share with it. Not for other modules.
#include "hub_client.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace talvoro::hub {

inline constexpr int MAX_REDIRECTS = 10;

struct FileMeta {
    QString commit;
    QString etag;
    std::optional<std::int64_t> size;
    QString url;  // where the bytes come from
};

// Seconds without data before a request fails, from the environment variable `name`.
long timeout_seconds(const char* name);
// The bearer token for a request to `url`: the hub's own only.
std::optional<QString> bearer_for(const QString& url);
[[noreturn]] void fail_status(long status, const QString& repo_id, const QString& filename);

// Fetches meta.url into `partial`, resuming what is there. Throws on every failure; the partial
// file stays for the next attempt.
void transfer(const FileMeta& meta, const QString& partial, const QString& repo_id, const QString& filename,
              const TrackerFactory& trackers);

}  // namespace talvoro::hub
