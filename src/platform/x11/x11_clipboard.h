#pragma once
#include "clipboard_text.h"

#include <memory>

namespace talvoro::x11 {

// The CLIPBOARD selection, owned and read by a window of our own on a connection and thread of
// its own, so that any thread may use it without the toolkit's event loop.
std::shared_ptr<ClipboardText> make_clipboard();

}  // namespace talvoro::x11
