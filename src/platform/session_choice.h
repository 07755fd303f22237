#pragma once
// Which backend serves this session, and why: Wayland where the session is a Wayland one, X11 in
// an X11 session, and either where the user asks for it with TALVORO_BACKEND (x11: X11 windows
// under XWayland, for a desktop whose Wayland protocols fall short).
#include <functional>
#include <string>

namespace talvoro {

enum class Backend { Wayland, X11 };

struct SessionChoice {
    Backend backend;
    std::string why;  // a line for the console and the home window
};

// From the environment as `env` reads it (empty for unset).
SessionChoice choose_backend(const std::function<std::string(const char*)>& env);

}  // namespace talvoro
