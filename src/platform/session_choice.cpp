#include "session_choice.h"

namespace talvoro {

SessionChoice choose_backend(const std::function<std::string(const char*)>& env)
{
    const std::string asked = env("TALVORO_BACKEND");
    if (asked == "x11")
        return {Backend::X11, "X11, as TALVORO_BACKEND asks"};
    if (asked == "wayland")
        return {Backend::Wayland, "Wayland, as TALVORO_BACKEND asks"};
    const std::string display = env("WAYLAND_DISPLAY");
    if (!display.empty())
        return {Backend::Wayland, "Wayland: a Wayland session (WAYLAND_DISPLAY=" + display + ")"};
    if (env("XDG_SESSION_TYPE") == "wayland")
        return {Backend::Wayland, "Wayland: a Wayland session (XDG_SESSION_TYPE=wayland)"};
    return {Backend::X11, "X11: an X11 session"};
}

}  // namespace talvoro
