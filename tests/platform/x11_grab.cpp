/*
 * Changes the keyboard's state through X connections separate from the caller's, so the server
 * sees another client at work. The group lock needs its connection just for the call, while a grab
 * lasts as long as its object keeps the connection open.
 */
#include "x11_grab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <stdexcept>
#include <string>

namespace talvoro::test {

void lock_keyboard_group(int group)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        throw std::runtime_error("keyboard group: no display");
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
    XkbStateRec state{};
    // This round trip also makes the server handle the lock request before the connection closes.
    XkbGetState(d, XkbUseCoreKbd, &state);
    XCloseDisplay(d);
    if (state.locked_group != group)
        throw std::runtime_error("keyboard group: the server did not lock group " + std::to_string(group));
}

void map_raised_and_wait(void* display, unsigned long window)
{
    auto* d = static_cast<Display*>(display);
    // Selected before the window is mapped: a MapNotify sent earlier would be missed and the loop
    // below would wait forever.
    XSelectInput(d, window, StructureNotifyMask);
    XMapRaised(d, window);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify && ev.xmap.window == window)
            break;
    }
}

KeyboardGrab::KeyboardGrab()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        throw std::runtime_error("keyboard grab: no display");
    _display = d;
    _window = XCreateSimpleWindow(d, DefaultRootWindow(d), 500, 10, 50, 50, 0, 0, 0);
    map_raised_and_wait(d, _window);
    const int result = XGrabKeyboard(d, _window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync(d, False);
    if (result != GrabSuccess) {
        // The destructor does not run when a constructor throws; closing the connection also
        // destroys the window.
        XCloseDisplay(d);
        throw std::runtime_error("keyboard grab: refused with " + std::to_string(result));
    }
}

KeyboardGrab::~KeyboardGrab()
{
    auto* d = static_cast<Display*>(_display);
    XUngrabKeyboard(d, CurrentTime);
    XDestroyWindow(d, _window);
    XCloseDisplay(d);
}

}  // namespace talvoro::test
