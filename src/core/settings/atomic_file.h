#pragma once
#include <QByteArray>
#include <QString>

namespace talvoro {

// Replaces the file at `path` with `bytes` through a temporary file in the same folder and a
// rename, so a failed or interrupted write never leaves a partial file. Throws
// std::runtime_error naming the file when any step fails; the old file is then untouched.
void write_file_atomically(const QString& path, const QByteArray& bytes);

// Moves a file that could not be read out of the way before anything is written in its place:
// to "{path}.unreadable-YYYYMMDD-HHMMSS" (local time), with "-2", "-3", ... added when that name
// is taken, so an earlier copy is never replaced. Returns the new path. Throws
// std::runtime_error naming the file when it cannot be moved; it is then where it was.
QString keep_unreadable(const QString& path);

}  // namespace talvoro
