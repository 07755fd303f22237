#pragma once
#include "platform.h"

#include <memory>

namespace talvoro::x11 {

// The X11 backend, or null when no X display can be opened.
std::unique_ptr<Platform> make_x11_platform_if_reachable();

}  // namespace talvoro::x11
