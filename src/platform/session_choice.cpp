#include "session_choice.h"

#include <cstdlib>

namespace talvoro {

SessionChoice choose_backend(const std::function<std::string(const char*)>& env)
{
    const std::string asked = env("TALVORO_BACKEND");
    if (asked == "x11")
        return {Backend::X11, "X11, as TALVORO_BACKEND asks"};
    if (asked == "wayland")
        return {Backend::Wayland, "Wayland, as TALVORO_BACKEND asks"};
    if (!is_wayland_session(env))
        return {Backend::X11, "X11: an X11 session"};
    const std::string display = env("WAYLAND_DISPLAY");
    if (!display.empty())
        return {Backend::Wayland, "Wayland: a Wayland session (WAYLAND_DISPLAY=" + display + ")"};
    return {Backend::Wayland, "Wayland: a Wayland session (XDG_SESSION_TYPE=wayland)"};
}

bool is_wayland_session(const std::function<std::string(const char*)>& env)
{
    return !env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland";
}

std::string process_environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool is_wayland_session() { return is_wayland_session(process_environment); }

}  // namespace talvoro
