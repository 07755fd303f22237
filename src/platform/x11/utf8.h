#pragma once
#include <string>

namespace talvoro::x11 {

// The code points of UTF-8 text; a byte that starts no valid sequence gives U+FFFD.
std::u32string decode_utf8(const std::string& text);

}  // namespace talvoro::x11
