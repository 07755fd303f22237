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

// Whether the session is a Wayland one (WAYLAND_DISPLAY, or XDG_SESSION_TYPE=wayland), where a
// program hears no keys of other windows, whichever backend sends the text.
bool is_wayland_session(const std::function<std::string(const char*)>& env);

// This process's environment as the two above read it.
std::string process_environment(const char* name);

// The same, from this process's environment.
bool is_wayland_session();

}  // namespace talvoro
