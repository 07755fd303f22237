#pragma once
// The active keyboard layout of the X server, asked through XKB on a connection of each call's
// own (it is asked seldom: at start-up and when a hotkey is recorded).
#include "key_layout.h"

#include <memory>

namespace talvoro::x11 {

std::shared_ptr<KeyLayout> make_key_layout();

}  // namespace talvoro::x11
