#pragma once
#include "platform.h"

#include <memory>
#include <string>

namespace talvoro::x11 {

// The X11 backend, or null when no X display can be opened. `why`: why the session uses it, for
// its description.
std::unique_ptr<Platform> make_x11_platform_if_reachable(const std::string& why);

}  // namespace talvoro::x11
