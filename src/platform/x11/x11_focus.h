#pragma once
// The window that receives the keyboard now, as far as its WM_CLASS.
#include <X11/Xlib.h>

#include <optional>
#include <string>

namespace talvoro::x11 {

struct WindowClass {
    std::string instance;
    std::string class_name;
};

// The WM_CLASS of the window that has the keyboard focus, or of its nearest ancestor that has
// one (toolkits often focus a child of the top-level window). With the focus following the
// pointer, the window under the pointer counts; where the focus sits on a window manager's frame,
// _NET_ACTIVE_WINDOW names the client. None when no such window or class is found; never throws.
std::optional<WindowClass> focused_window_class(Display* display);

}  // namespace talvoro::x11
