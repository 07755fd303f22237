#pragma once
#include "clipboard_text.h"

#include <memory>

namespace talvoro::wayland {

class Session;

// The seat's clipboard through the compositor's data-control protocol, which lets a client
// without a focused window read and set it; null when the compositor does not offer it.
std::shared_ptr<ClipboardText> make_data_control_clipboard(std::shared_ptr<Session> session);

// In the clipboard holder (clipboard_holder.h): sets the clipboard to `contents` through a
// connection of its own and serves it until another client copies (0); 1 when it cannot.
int hold_data_control_clipboard(const ClipboardContents& contents);

}  // namespace talvoro::wayland
