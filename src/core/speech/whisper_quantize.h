#pragma once
// 8-bit Whisper files made on this machine from a published 16-bit one. On the CPU an 8-bit
// file decodes as fast as the 16-bit one or faster and takes half the memory, while the 5-bit
// files published for the English-only sizes cost 1.5-1.9x the time (bench/decode_cost_bench).
#include <QString>

namespace talvoro {

// Writes `out` (through a temporary file, renamed into place when complete): the ggml Whisper
// file `in` with its matrices stored in 8-bit blocks (q8_0) and everything else as it is, which
// is what the engine's own quantize tool makes of it, byte for byte. Throws with a readable
// message when `in` is not a usable model or `out` cannot be written (a full disk).
void quantize_whisper_file(const QString& in, const QString& out);
// The file holds 16- or 32-bit weights, the kind quantize_whisper_file takes (false for a file
// already quantised, and for one that cannot be read). Never throws.
bool holds_float_weights(const QString& path);

}  // namespace talvoro
