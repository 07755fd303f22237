#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace talvoro::x11 {

// The code points of UTF-8 text; a byte that starts no valid sequence gives U+FFFD.
std::u32string decode_utf8(const std::string& text);

// ISO Latin-1 bytes (the X selection type STRING) as UTF-8.
std::string latin1_to_utf8(const unsigned char* data, std::size_t n);
// The text as ISO Latin-1, or none when it has other characters.
std::optional<std::string> utf8_to_latin1(const std::string& text);

}  // namespace talvoro::x11
