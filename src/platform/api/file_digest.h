#pragma once
#include <QString>

namespace talvoro {

// The SHA-256 of a file's contents as 64 lower-case hexadecimal digits, by the fastest means
// the system offers: a model file of hundreds of megabytes is hashed before it is used.
// Throws std::runtime_error, naming the file, when it cannot be read.
QString file_sha256_hex(const QString& path);

}  // namespace talvoro
