// Raw events are used rather than a key grab: they reach us whichever window has the focus and
// whatever grabs other programs hold, and they never take the key away from the application.
#include "x11_listener.h"

#include "keysym_map.h"
#include "x11_display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <thread>

namespace talvoro::x11 {
namespace {

class X11Listener : public KeyboardListener {
public:
    X11Listener(KeyHandler on_press, KeyHandler on_release)
        : _on_press(std::move(on_press)), _on_release(std::move(on_release))
    {
    }
    ~X11Listener() override { stop(); }

    void start() override
    {
        if (_thread.joinable())
            return;
        DisplayPtr display = open_display("keyboard listener");
        int event = 0, error = 0;
        if (!XQueryExtension(display.get(), "XInputExtension", &_xi_opcode, &event, &error))
            throw std::runtime_error("keyboard listener: the X server has no XInput extension");
        int major = 2, minor = 0;
        if (XIQueryVersion(display.get(), &major, &minor) != Success)
            throw std::runtime_error("keyboard listener: the X server does not offer XInput 2");

        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        {
            ErrorTrap trap;
            XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
            if (int code = trap.sync(display.get()))
                throw std::runtime_error("keyboard listener: cannot select key events: " +
                                         error_text(display.get(), code));
        }
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            throw std::runtime_error("keyboard listener: cannot create its wake-up descriptor");
        _wake = wake;
        _display = std::move(display);
        _thread = std::thread([this] { _run(); });
    }

    void stop() override
    {
        if (!_thread.joinable())
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(_wake, &one, sizeof one);
        _thread.join();
        close(_wake);
        _wake = -1;
        _display.reset();
    }

private:
    void _run()
    {
        pthread_setname_np(pthread_self(), "key-listener");
        Display* d = _display.get();
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {_wake, POLLIN, 0}};
        for (;;) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                _handle(d, ev);
            }
            if (poll(fds, 2, -1) < 0)
                continue;  // interrupted by a signal
            if (fds[1].revents & POLLIN)
                return;
            if (fds[0].revents & (POLLERR | POLLHUP))
                return;  // the X server went away
        }
    }

    void _handle(Display* d, XEvent& ev)
    {
        if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
            return;
        }
        XGenericEventCookie& cookie = ev.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != _xi_opcode || !XGetEventData(d, &cookie))
            return;
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            const auto keycode = static_cast<KeyCode>(raw->detail);
            const KeyIdentity key = identity_for_key(keycode, XkbKeycodeToKeysym(d, keycode, 0, 0),
                                                     XkbKeycodeToKeysym(d, keycode, 0, 1));
            const KeyHandler& handler = cookie.evtype == XI_RawKeyPress ? _on_press : _on_release;
            try {
                if (handler)
                    handler(key);
            } catch (...) {
                // A failing handler loses this event only; the listener goes on.
            }
        }
        XFreeEventData(d, &cookie);
    }

    KeyHandler _on_press;
    KeyHandler _on_release;
    DisplayPtr _display;
    int _xi_opcode = 0;
    int _wake = -1;
    std::thread _thread;
};

}  // namespace

std::unique_ptr<KeyboardListener> make_listener(KeyHandler on_press, KeyHandler on_release)
{
    return std::make_unique<X11Listener>(std::move(on_press), std::move(on_release));
}

}  // namespace talvoro::x11
