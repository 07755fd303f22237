#pragma once
#include "clipboard_text.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvoro::x11 {

// The clipboards a holder may serve: the one the program used, whatever the session's default.
enum class HeldClipboard { X11, Wayland };

// Starts the holder (this program again, see clipboard_holder.h) with `contents` for `clipboard`
// and returns once it owns the clipboard: true then, false when it could not start or did not
// take the clipboard within a few seconds. Never throws.
bool start_clipboard_holder(const ClipboardContents& contents, HeldClipboard clipboard = HeldClipboard::X11);

// In the holder: what the program handed it (on its standard input) and for which clipboard,
// none when that is not what start_clipboard_holder sends; and the word to the program that the
// clipboard is held now.
std::optional<std::pair<HeldClipboard, ClipboardContents>> read_held_contents();
void tell_holder_ready();
// In the holder: takes the X clipboard with `contents` and serves it until another program
// copies (0), or returns 1 when it cannot take it.
int hold_x11_clipboard(const ClipboardContents& contents);

// What the holder is handed, as bytes: each format's name, type, unit and data, in order.
std::string pack_contents(const ClipboardContents& contents);
// None when `bytes` are not what pack_contents makes.
std::optional<ClipboardContents> unpack_contents(std::string_view bytes);

}  // namespace talvoro::x11
