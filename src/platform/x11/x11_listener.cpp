// Raw events are what the listener hears: they reach it whichever window has the focus and, from
// XInput 2.1 on, also while another client grabs the keyboard (a popup menu, a virtual machine's
// window, a game); an XInput 2.0 client gets none during such a grab. The hotkey's chord itself
// is also grabbed, passively, so that it never types into the focused window.
#include "x11_listener.h"

#include "keysym_map.h"
#include "x11_display.h"
#include "x11_own_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace talvoro::x11 {
namespace {

class X11Listener : public KeyboardListener {
public:
    X11Listener(KeyHandler on_press, KeyHandler on_release)
        : _on_press(std::move(on_press)), _on_release(std::move(on_release))
    {
    }
    ~X11Listener() override { stop(); }

    void take_chord(const KeyChord& chord) override { _chord = chord; }

    void start() override
    {
        if (_thread.joinable())
            return;
        DisplayPtr display = open_display("keyboard listener");
        int event = 0, error = 0;
        if (!XQueryExtension(display.get(), "XInputExtension", &_xi_opcode, &event, &error))
            throw std::runtime_error("keyboard listener: the X server has no XInput extension");
        // 2.2 announced: raw events keep coming while another client grabs the keyboard.
        int major = 2, minor = 2;
        if (XIQueryVersion(display.get(), &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
            throw std::runtime_error("keyboard listener: the X server does not offer XInput 2.1");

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
        _xtest_devices = xtest_keyboards(display.get());
        // Held keys repeat as presses alone: the core events of our grab would otherwise bring a
        // release and a press for every repeat, as if the hotkey were let go and pressed again.
        XkbSetDetectableAutoRepeat(display.get(), True, nullptr);
        _grab_chord(display.get());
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
        _display.reset();  // closing the connection ends its grabs
    }

    bool events_waiting() override
    {
        // Every event that happened before the server answers this round trip is in our queue
        // after it: also the releases of keys that a state read just now found up.
        Display* d = _display.get();
        XSync(d, False);
        return XEventsQueued(d, QueuedAlready) > 0;
    }

private:
    // The devices through which XTest's synthetic keys come (any client's, ours included).
    static std::set<int> xtest_keyboards(Display* d)
    {
        std::set<int> out;
        int n = 0;
        XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &n);
        for (int i = 0; i < n; ++i)
            if (devices[i].use == XISlaveKeyboard && devices[i].name && std::strstr(devices[i].name, "XTEST"))
                out.insert(devices[i].deviceid);
        if (devices)
            XIFreeDeviceInfo(devices);
        return out;
    }

    // Grabs the chord's key with its modifiers on the root window, with every combination of
    // Caps Lock and Num Lock, and gives up the previous grabs. A grab another client holds
    // already is left to it: the chord then still works, but also reaches the focused window.
    void _grab_chord(Display* d)
    {
        if (!_chord || !_chord->is_key)
            return;
        unsigned mods = 0;
        for (Modifier m : _chord->modifiers) {
            switch (m) {
            case Modifier::Ctrl: mods |= ControlMask; break;
            case Modifier::Shift: mods |= ShiftMask; break;
            case Modifier::Alt: mods |= modifier_bit(d, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}); break;
            case Modifier::Cmd: mods |= modifier_bit(d, {XK_Super_L, XK_Super_R}); break;
            default: break;
            }
        }
        const unsigned num = modifier_bit(d, {XK_Num_Lock});
        // Each key with the modifiers it is taken with: a key whose Shift level is the chord's
        // key (the 2 key of Ctrl+@) is held with Shift too.
        std::vector<std::pair<unsigned, unsigned>> grabs;
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(d, &min_code, &max_code);
        for (int code = min_code; code <= max_code; ++code) {
            const auto kc = static_cast<KeyCode>(code);
            const KeySym l0 = XkbKeycodeToKeysym(d, kc, 0, 0);
            if (l0 == NoSymbol)
                continue;
            const KeyIdentity key = identity_for_key(kc, l0, XkbKeycodeToKeysym(d, kc, 0, 1));
            if (_chord->is_key(key))
                grabs.emplace_back(static_cast<unsigned>(code), mods);
            else if (_chord->is_shifted_key && _chord->is_shifted_key(key))
                grabs.emplace_back(static_cast<unsigned>(code), mods | ShiftMask);
        }
        if (grabs == _grabbed && num == _grabbed_num)
            return;
        const Window root = DefaultRootWindow(d);
        ErrorTrap trap;
        for (const auto& [code, with] : _grabbed)
            XUngrabKey(d, static_cast<int>(code), AnyModifier, root);
        for (const auto& [code, with] : grabs)
            for (unsigned locks : {0u, static_cast<unsigned>(LockMask), num, num | LockMask})
                XGrabKey(d, static_cast<int>(code), with | locks, root, False, GrabModeAsync, GrabModeAsync);
        trap.sync(d);
        _grabbed = std::move(grabs);
        _grabbed_num = num;
    }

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
            if (ev.xmapping.request != MappingPointer)
                _grab_chord(d);
            return;
        }
        // While our own grab of the chord is active the server sends us no raw events (it counts
        // them as delivered with the grab), only the grab's core events: those stand in for them.
        if (ev.type == KeyPress || ev.type == KeyRelease) {
            const bool press = ev.type == KeyPress;
            const auto keycode = static_cast<KeyCode>(ev.xkey.keycode);
            // The press that starts the grab also came as a raw event.
            if (!(ev.xkey.time == _last_raw_time && keycode == _last_raw_code && press == _last_raw_press))
                _deliver(d, keycode, press);
            return;
        }
        XGenericEventCookie& cookie = ev.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != _xi_opcode || !XGetEventData(d, &cookie))
            return;
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            const bool press = cookie.evtype == XI_RawKeyPress;
            const auto keycode = static_cast<KeyCode>(raw->detail);
            // Our own synthetic keys are not the user's; other programs' are.
            const bool own = _xtest_devices.count(raw->sourceid) && _own.take(keycode, press);
            _last_raw_time = raw->time;
            _last_raw_code = keycode;
            _last_raw_press = press;
            if (!own)
                _deliver(d, keycode, press);
        }
        XFreeEventData(d, &cookie);
    }

    void _deliver(Display* d, KeyCode keycode, bool press)
    {
        const KeyIdentity key =
            identity_for_key(keycode, XkbKeycodeToKeysym(d, keycode, 0, 0), XkbKeycodeToKeysym(d, keycode, 0, 1));
        const KeyHandler& handler = press ? _on_press : _on_release;
        try {
            if (handler)
                handler(key);  // what is taken was taken by the grab already
        } catch (...) {
            // A failing handler loses this event only; the listener goes on.
        }
    }

    KeyHandler _on_press;
    KeyHandler _on_release;
    std::optional<KeyChord> _chord;
    std::vector<std::pair<unsigned, unsigned>> _grabbed;  // keycode, modifier mask
    unsigned _grabbed_num = 0;
    std::set<int> _xtest_devices;
    Time _last_raw_time = 0;
    KeyCode _last_raw_code = 0;
    bool _last_raw_press = false;
    OwnKeys _own;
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
