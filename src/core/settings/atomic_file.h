#pragma once
#include <QByteArray>
#include <QString>

namespace talvoro {

// Replaces the file at `path` with `bytes` through a temporary file in the same folder and a
// rename, so a failed or interrupted write never leaves a partial file. Throws
// std::runtime_error naming the file when any step fails; the old file is then untouched.
void write_file_atomically(const QString& path, const QByteArray& bytes);

}  // namespace talvoro
