#pragma once
#include "clipboard_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace talvoro::x11 {

// Starts the holder (this program again, see clipboard_holder.h) with `contents` and returns once
// it owns the clipboard: true then, false when it could not start or did not take the clipboard
// within a few seconds. Never throws.
bool start_clipboard_holder(const ClipboardContents& contents);

// What the holder is handed, as bytes: each format's name, type, unit and data, in order.
std::string pack_contents(const ClipboardContents& contents);
// None when `bytes` are not what pack_contents makes.
std::optional<ClipboardContents> unpack_contents(std::string_view bytes);

}  // namespace talvoro::x11
