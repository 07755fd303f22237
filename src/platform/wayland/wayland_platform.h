#pragma once
#include "platform.h"

#include <memory>
#include <string>

namespace talvoro::wayland {

// The Wayland backend on a connection of its own, or null (with `why`) when no compositor
// answers. `choice` is why the session chose it, for its description.
std::unique_ptr<Platform> make_wayland_platform_if_reachable(const std::string& choice, std::string* why);

}  // namespace talvoro::wayland
