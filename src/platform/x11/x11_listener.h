#pragma once
#include "keyboard_listener.h"

#include <memory>

namespace talvoro::x11 {

// XInput2 raw key events from every keyboard, on a connection and thread of its own.
std::unique_ptr<KeyboardListener> make_listener(KeyHandler on_press, KeyHandler on_release);

}  // namespace talvoro::x11
