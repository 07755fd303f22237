#include "x11_display.h"

#include <X11/XKBlib.h>

#include <mutex>
#include <stdexcept>

namespace talvoro::x11 {
namespace {

thread_local ErrorTrap* current_trap = nullptr;
thread_local int* current_code = nullptr;

int on_x_error(Display*, XErrorEvent* event)
{
    // An error nobody waits for (say, a requestor window that vanished before we answered it)
    // is dropped: one program's mistake must not end ours.
    if (current_code && *current_code == 0)
        *current_code = event->error_code;
    return 0;
}

}  // namespace

void install_error_handler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Each connection here is used by one thread at a time; the call makes Xlib's own
        // process-wide state safe as well (libX11 1.8 and later already do it when loaded).
        XInitThreads();
        XSetErrorHandler(on_x_error);
    });
}

DisplayPtr open_display(const char* purpose)
{
    install_error_handler();
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        throw std::runtime_error(std::string(purpose) + ": cannot open the X display");
    return DisplayPtr(d);
}

ErrorTrap::ErrorTrap() : _outer(current_trap)
{
    current_trap = this;
    current_code = &_code;
}

ErrorTrap::~ErrorTrap()
{
    current_trap = _outer;
    current_code = _outer ? &_outer->_code : nullptr;
}

int ErrorTrap::sync(Display* display)
{
    XSync(display, False);
    return _code;
}

std::string error_text(Display* display, int code)
{
    char buf[256] = {};
    XGetErrorText(display, code, buf, sizeof buf);
    return buf;
}

void drain_events(Display* display)
{
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == MappingNotify)
            XRefreshKeyboardMapping(&ev.xmapping);
    }
}

unsigned modifier_bit(Display* d, std::initializer_list<KeySym> syms)
{
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map)
        return 0;
    unsigned bit = 0;
    for (int m = 0; m < 8 && !bit; ++m) {
        for (int k = 0; k < map->max_keypermod && !bit; ++k) {
            const KeyCode code = map->modifiermap[m * map->max_keypermod + k];
            if (!code)
                continue;
            const KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
            for (KeySym s : syms)
                if (s == sym)
                    bit = 1u << m;
        }
    }
    XFreeModifiermap(map);
    return bit;
}

}  // namespace talvoro::x11
