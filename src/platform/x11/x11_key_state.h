#pragma once
#include "key_state.h"

#include <memory>

namespace talvoro::x11 {

// XQueryKeymap on a connection of its own.
std::shared_ptr<KeyState> make_key_state();

}  // namespace talvoro::x11
