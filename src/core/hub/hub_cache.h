#pragma once
// Inside the hub client: the cache layout's pieces that the transfer needs. Not for other modules.
#include <QByteArray>
#include <QString>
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
// Points a snapshot's file at its blob: a relative link, or a copy where links cannot be made.
void link_pointer(const QString& blob, const QString& pointer);
// One lock per blob path, so that two downloads in this process never write one blob at once.
std::mutex& blob_mutex(const QString& blob);
QString file_sha256(const QString& path);

}  // namespace talvoro::hub
