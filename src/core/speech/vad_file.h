#pragma once
// A structural check of a ggml voice-activity model file before the engine reads it, as
// check_whisper_file does for the speech model: the engine trusts the file's counts (the number
// of encoder layers sizes its arrays, a tensor's dimension count fills a fixed array), so a
// damaged or crafted file could overrun its memory.
#include <QString>

namespace talvoro {

// Throws std::runtime_error saying what is wrong when the file at `path` does not hold a
// complete, plausible voice-activity model.
void check_vad_file(const QString& path);

}  // namespace talvoro
