#include "x11_focus.h"

#include "x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace talvoro::x11 {
namespace {

// Window trees are shallow; the bound only guards against a tree that changes under the walk.
constexpr int MAX_DEPTH = 64;

std::optional<Window> parent_of(Display* d, Window w)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count))
        return std::nullopt;  // the window is gone
    if (children)
        XFree(children);
    return parent;
}

// The class of `w` or of its nearest ancestor below the root that has one.
std::optional<WindowClass> class_upwards(Display* d, Window w)
{
    const Window root = DefaultRootWindow(d);
    for (int depth = 0; w != None && w != root && depth < MAX_DEPTH; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
            return found;
        }
        const std::optional<Window> parent = parent_of(d, w);
        if (!parent)
            return std::nullopt;
        w = *parent;
    }
    return std::nullopt;
}

// The deepest window under the pointer: where the focus is PointerRoot, keys go there.
Window under_pointer(Display* d)
{
    Window w = DefaultRootWindow(d);
    for (int depth = 0; depth < MAX_DEPTH; ++depth) {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, w, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
            break;
        w = child;
    }
    return w;
}

std::optional<Window> net_active_window(Display* d)
{
    const Atom property = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
    if (property == None)
        return std::nullopt;  // no window manager has ever announced one
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> active;
    if (XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
        // Format-32 data arrives as longs, whatever the platform's width.
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data)
        XFree(data);
    return active;
}

}  // namespace

std::optional<WindowClass> focused_window_class(Display* d)
{
    // A window may vanish between two of these requests. The request then fails, its BadWindow
    // lands in this trap rather than in anyone else's, and the answer is "no class".
    ErrorTrap trap;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None)
        return std::nullopt;  // keys go nowhere
    if (focus == PointerRoot)
        focus = under_pointer(d);
    if (auto found = class_upwards(d, focus))
        return found;
    if (const auto active = net_active_window(d); active && *active != None)
        return class_upwards(d, *active);
    return std::nullopt;
}

namespace {

// Whether `w` says it is a window of this process (_NET_WM_PID, which toolkits set on the
// windows they create).
bool is_own_window(Display* d, Window w)
{
    const Atom property = XInternAtom(d, "_NET_WM_PID", True);
    if (property == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool own = false;
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && count == 1)
        own = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == getpid();
    if (data)
        XFree(data);
    return own;
}

}  // namespace

std::optional<Window> focused_top_window(Display* d)
{
    ErrorTrap trap;  // as above: a window that vanishes under the walk is no answer
    Window w = None;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    if (w == None)
        return std::nullopt;
    if (w == PointerRoot)
        w = under_pointer(d);
    const Window root = DefaultRootWindow(d);
    if (w == root)
        return std::nullopt;
    for (int depth = 0; depth < MAX_DEPTH; ++depth) {
        if (is_own_window(d, w))
            return std::nullopt;  // our own menu or window: no window a dictation is for
        const std::optional<Window> parent = parent_of(d, w);
        if (!parent)
            return std::nullopt;
        if (*parent == root || *parent == None)
            return w;
        w = *parent;
    }
    return std::nullopt;
}

}  // namespace talvoro::x11
