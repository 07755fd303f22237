#pragma once
// Inside the hub client: the cache layout's pieces that the transfer needs. Not for other modules.
#include <QByteArray>
#include <QLockFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace talvoro::hub {

// An environment variable, trimmed.
QString env_value(const char* name);
// Names that are safe as a single path component of the cache.
bool is_safe_component(const QString& text);
QString sha256_hex(const QByteArray& bytes);
// The cache folder given, or the default cache when none (or an empty one) is.
QString cache_or_default(const std::optional<QString>& cache);
// The commit that refs/main of a repository folder names, when it is a safe name.
std::optional<QString> read_ref(const QString& repo_dir);
void write_ref(const QString& repo_dir, const QString& commit);
// A blob's file name: the ETag when it is safe as a file name, else a digest of it.
QString blob_name(const QString& etag);
bool is_sha256(const QString& etag);
// Points a snapshot's file at its blob: a relative link; where links cannot be made (Windows
// without developer mode, FAT and exFAT drives, some network drives), the blob itself is moved
// to the snapshot's place and is then absent from blobs/.
void link_pointer(const QString& blob, const QString& pointer);
// Whether the snapshot's file `pointer` is a file of its own rather than a link: a blob that
// link_pointer moved there, of `size` bytes when that is known.
bool holds_moved_blob(const QString& pointer, std::optional<std::int64_t> size);
// A blob that link_pointer moved into another snapshot (the repository's main revision moved
// on, the file did not) is moved back to `blob`, so that no transfer is needed for it. Only a
// file whose SHA-256 is the blob's `etag` counts. Returns whether the blob is back.
bool take_back_moved_blob(const QString& blob, const QString& repo_dir, const QString& filename, const QString& etag);
// One lock per blob path, so that two downloads in this process never write one blob at once.
std::mutex& blob_mutex(const QString& blob);

// Held while a blob is written: the lock of this process (blob_mutex) and the lock file
// "{blob}.lock" beside it, which keeps other processes that share the cache (a second copy of
// the program, the hub's own tools) from writing the same blob meanwhile. A lock file left by
// a process that died is taken over. Throws when the lock file cannot be made.
class BlobLock {
public:
    explicit BlobLock(const QString& blob);
    ~BlobLock();
    BlobLock(const BlobLock&) = delete;
    BlobLock& operator=(const BlobLock&) = delete;

private:
    std::unique_lock<std::mutex> _in_process;
    std::unique_ptr<QLockFile> _file;
};
QString file_sha256(const QString& path);

}  // namespace talvoro::hub
