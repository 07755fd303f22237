#pragma once
// A structural check of a ggml Whisper model file before the engine reads it. The engine trusts
// every length and count in the file, so a truncated or damaged file could make it read past
// the end or allocate without bound; this check walks the same layout with bounds first.
#include <QString>

namespace talvoro {

// Throws std::runtime_error saying what is wrong ("... is truncated", "... is not a Whisper
// model") when the file at `path` does not hold a complete, plausible model.
void check_whisper_file(const QString& path);

}  // namespace talvoro
