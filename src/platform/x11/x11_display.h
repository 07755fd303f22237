#pragma once
// Shared helpers for the X11 facilities: each facility opens its own connection, so that no two
// threads ever share one Display.
#include <X11/Xlib.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace talvoro::x11 {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the default display (DISPLAY) for `purpose`; throws std::runtime_error naming it when
// the display cannot be opened. Installs the process's non-fatal X error handler first.
DisplayPtr open_display(const char* purpose);

// Xlib's default error handler ends the process; ours only records the error for the thread that
// caused it. Called by open_display; safe to call more than once.
void install_error_handler();

// Collects the X errors that this thread causes while it is alive (after an XSync).
class ErrorTrap {
public:
    ErrorTrap();
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Flushes `display`, waits for its replies and returns the first error code seen, or 0.
    int sync(Display* display);

private:
    int _code = 0;
    ErrorTrap* _outer;
};

std::string error_text(Display* display, int code);

// The modifier bit (Mod1 ... Mod5) that a key with one of `syms` sets, or 0.
unsigned modifier_bit(Display* display, std::initializer_list<KeySym> syms);

// Reads and drops the queued events of a connection that selects none: keyboard-mapping notices
// reach every client, and reading them keeps the queue from growing and Xlib's copy of the
// keymap current.
void drain_events(Display* display);

}  // namespace talvoro::x11
