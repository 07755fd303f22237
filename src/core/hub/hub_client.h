#pragma once
// A small client for the model hub over libcurl. It shares the on-disk cache with the hub's
// own tools, so a model fetched by either is found by both.
//
// Cache layout, inside a cache folder (the default cache or one the caller gives):
//   models--{owner}--{name}/refs/main                  the commit id that "main" points to
//   models--{owner}--{name}/blobs/{etag}               file contents, named by the hub's ETag
//                                                      (the SHA-256 of large files)
//   models--{owner}--{name}/blobs/{etag}.incomplete    a download in progress; resumed by Range
//   models--{owner}--{name}/snapshots/{commit}/{file}  a link to the blob; where links cannot be
//                                                      made, the blob itself, moved here (blobs/
//                                                      then lacks it)
// A file appears under snapshots/ only after its size and checksum were verified, so a partial
// download is never taken for a model. try_cached_file() is the single-file lookup of that
// layout.
//
// Environment, read at each call:
//   HF_ENDPOINT     base address of the hub (default https://huggingface.co)
//   HF_HUB_CACHE    the default cache folder; else HF_HOME/hub; else ~/.cache/huggingface/hub
//   HF_HUB_OFFLINE  "1"/"true"/"yes"/"on": never touch the network, use the cache only
//   HF_TOKEN        sent as a bearer token to the hub (never to other hosts); never logged
//   HF_HUB_DOWNLOAD_TIMEOUT, HF_HUB_ETAG_TIMEOUT
//                   seconds without any data before a transfer or a metadata request fails
//                   (default 10)
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace talvoro::hub {

QString endpoint();
QString default_cache();
bool offline();

// "owner/name" with the hub's characters (letters, digits, '-', '_', '.'), no "..", no leading
// dot; anything else (paths, URLs, backslashes) is refused. Throws std::runtime_error.
void check_repo_id(const QString& repo_id);
bool is_repo_id(const QString& text);
// A relative file path inside a repository: no "..", no absolute path, no backslash.
void check_filename(const QString& filename);

// cache/models--owner--name for a checked repository id.
QString repo_folder(const QString& repo_id, const QString& cache);

// The verified local copy of `filename` of the repository's main revision, or none. Disk only.
std::optional<QString> try_cached_file(const QString& repo_id, const QString& filename,
                                       const std::optional<QString>& cache = std::nullopt);
// The files of the cached main revision (relative paths, sorted). Disk only; empty when none.
std::vector<QString> cached_files(const QString& repo_id, const std::optional<QString>& cache = std::nullopt);

// Where a tracker's display text goes.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual std::size_t write(std::string_view text) = 0;
    virtual void flush() = 0;
};

struct TrackerOptions {
    QString unit = QStringLiteral("it");
    std::optional<std::int64_t> total;
    std::int64_t initial = 0;
    QString desc;
    bool disable = true;          // the client's own trackers show nothing
    double mininterval = 0.1;     // seconds between display refreshes
    std::shared_ptr<TextSink> file;  // standard error when absent
};

// The client's standard progress counter. Counts are atomic: the hub client updates them on
// its transfer thread while others read them.
class ProgressTracker {
public:
    explicit ProgressTracker(TrackerOptions options);
    virtual ~ProgressTracker() = default;
    ProgressTracker(const ProgressTracker&) = delete;
    ProgressTracker& operator=(const ProgressTracker&) = delete;

    // Counts `amount` more units done and refreshes the display when due. Returns whether the
    // display was refreshed.
    virtual bool update(std::int64_t amount = 1);
    // Starts counting again from `n` (a transfer that had to begin anew).
    void reset(std::int64_t n = 0);
    void close();

    const QString& unit() const { return _options.unit; }
    const QString& desc() const { return _options.desc; }
    std::optional<std::int64_t> total() const;
    std::int64_t n() const { return _n.load(); }

private:
    void _refresh();

    TrackerOptions _options;
    std::atomic<std::int64_t> _n;
    std::int64_t _total;  // -1: absent
    std::atomic<std::int64_t> _last_refresh_us{0};
};

// Creates every tracker the client opens; the client's own trackers when absent.
using TrackerFactory = std::function<std::shared_ptr<ProgressTracker>(TrackerOptions)>;

// The file names of the repository's main revision, from the hub's model API.
std::vector<QString> list_repo_files(const QString& repo_id);

// Fetches one file of the main revision into the cache (default cache when `cache` is absent)
// and returns its local path. One byte tracker (unit "B", total = the file's size) follows the
// transfer. Offline, or when the hub cannot be reached, a cached copy is returned; without one
// the failure says why.
QString download_file(const QString& repo_id, const QString& filename,
                      const std::optional<QString>& cache = std::nullopt, const TrackerFactory& trackers = {});

// Fetches the files of the main revision that match any of the shell-style patterns ("*"
// matches any run of characters, "?" one character) and returns the snapshot folder. A file
// counter ("Fetching N files") and one byte tracker per transferred file are opened through
// `trackers`. Patterns without wildcards are fetched directly, without listing the repository.
QString snapshot_download(const QString& repo_id, const std::vector<QString>& allow_patterns,
                          const std::optional<QString>& cache = std::nullopt, const TrackerFactory& trackers = {});

// Shell-style match of a whole path.
bool matches_pattern(const QString& path, const QString& pattern);

}  // namespace talvoro::hub
