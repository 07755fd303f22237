#pragma once
#include "clipboard_text.h"

#include <memory>

namespace talvoro::wayland {

class Session;

// The seat's clipboard through the compositor's data-control protocol, which lets a client
// without a focused window read and set it; null when the compositor does not offer it.
std::shared_ptr<ClipboardText> make_data_control_clipboard(std::shared_ptr<Session> session);

}  // namespace talvoro::wayland
