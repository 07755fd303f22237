#pragma once
// Files of the cache checked before they are used. A blob named by its SHA-256 (the hub names
// large files so) is hashed against its name; any other file (a small file's blob, a blob that
// had to be moved into its snapshot, a file made here from a downloaded one) against the
// size and SHA-256 recorded when it was placed in the cache. A good verdict is remembered with
// the file's size and modification time, in a small record file of the repository's folder
// ("checked"), so a file is hashed once, and again only after it changed.
#include <QString>

namespace talvoro::hub {

// What is wrong with the cached file at `path` (a snapshot's link, the blob itself, or a file
// below the repository's folder), or an empty string when it is sound. A file without any sum
// to go by (placed by another tool) is taken as it is, and its sum recorded from now on.
// `again` hashes it even when a good verdict is remembered. Throws only when the file cannot be
// read at all.
QString check_cached_file(const QString& path, bool again = false);

// Remembers the SHA-256 of a file just placed below a repository's folder (a download, a file
// made here), with its size and time now; hashes the file when `sha256` is empty. Never throws:
// a file without a record is only taken as it is at its next check.
void record_sum(const QString& path, const QString& sha256 = {});

// Moves a damaged file out of the way, into the repository folder's "damaged" folder (one copy
// of each name is kept), and removes the snapshot's link to it, so that the cache no longer holds
// the file and the next download fetches it again. Returns where the file went; throws when it
// cannot be moved.
QString set_aside(const QString& path);

// Checks the file (check_cached_file) and moves it aside when it fails. Returns a line for the
// user that names the file, says why and what happens next (`then`: "downloaded", "made"), or
// an empty string when the file is sound. A file that cannot be read counts as damaged. Never
// throws.
QString set_aside_if_damaged(const QString& path, bool again, const QString& then);

}  // namespace talvoro::hub
