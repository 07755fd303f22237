#pragma once
// The window that receives the keyboard now: its WM_CLASS, and the top-level window it is in.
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

// The top-level window (the child of the root: a window manager's frame, where there is one)
// that holds the window that gets the keys now; with the focus following the pointer, the one
// under the pointer. None when keys go nowhere, the window is gone, or it is one of this
// process's own (a menu of ours opened to end the dictation); never throws.
std::optional<Window> focused_top_window(Display* display);

}  // namespace talvoro::x11
