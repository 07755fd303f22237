#pragma once
// What the close button of a title bar does, for tests on a desktop without a window manager:
// ask the client to close its window (WM_DELETE_WINDOW), as the window system would.
#include <X11/Xlib.h>

namespace talvoro::test {

inline void request_close(Display* dpy, Window w)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XFlush(dpy);
}

}  // namespace talvoro::test
