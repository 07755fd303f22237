// Key press to hotkey callback on a real X server: the last key of Ctrl+Alt+W is sent with XTest
// (as xdotool does), and the time is taken when the keyboard listener receives it and when the
// activate callback starts on the hotkey manager's dispatcher thread.
//   hotkey_bench [presses]      (default 200; needs an X display, e.g. tests/support/desktop.sh)
#include "hotkey.h"
#include "platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace talvoro;
using Clock = std::chrono::steady_clock;

namespace {

// The system's platform, with a time stamp taken on the listener's thread for every press.
class StampingPlatform : public Platform {
public:
    StampingPlatform(std::unique_ptr<Platform> real, std::atomic<Clock::rep>& stamp) : _real(std::move(real)), _stamp(stamp) {}
    const char* name() const override { return _real->name(); }
    bool has_keyboard() const override { return _real->has_keyboard(); }
    std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler on_press, KeyHandler on_release) override
    {
        return _real->make_keyboard_listener(
            [this, on_press](const KeyIdentity& key) {
                _stamp = Clock::now().time_since_epoch().count();
                return on_press(key);
            },
            std::move(on_release));
    }
    std::shared_ptr<KeyState> key_state() override { return _real->key_state(); }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return _real->synthesizer(); }
    std::shared_ptr<ClipboardText> clipboard() override { return _real->clipboard(); }
    std::shared_ptr<Beeper> beeper() override { return _real->beeper(); }
    std::shared_ptr<WindowStyle> window_style() override { return _real->window_style(); }

private:
    std::unique_ptr<Platform> _real;
    std::atomic<Clock::rep>& _stamp;
};

double us(Clock::rep from, Clock::rep to)
{
    return std::chrono::duration<double, std::micro>(Clock::duration(to - from)).count();
}

void report(const char* what, std::vector<double> v)
{
    if (v.empty())
        return;
    std::sort(v.begin(), v.end());
    std::printf("  %-44s median %7.1f us   p90 %7.1f us   max %8.1f us\n", what, v[v.size() / 2], v[v.size() * 9 / 10],
                v.back());
}

}  // namespace

int main(int argc, char** argv)
{
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    Display* d = XOpenDisplay(nullptr);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!d || !XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        std::fprintf(stderr, "hotkey_bench needs an X display (run it under tests/support/desktop.sh)\n");
        return 2;
    }
    std::atomic<Clock::rep> heard{0};
    StampingPlatform platform(make_platform(), heard);
    std::mutex m;
    std::condition_variable cv;
    int fired = 0;
    Clock::rep called = 0;
    HotkeyManager manager("ctrl+alt+w",
                          [&] {
                              const auto now = Clock::now().time_since_epoch().count();
                              std::lock_guard lock(m);
                              called = now;
                              ++fired;
                              cv.notify_all();
                          },
                          {}, platform);
    manager.start();

    auto key = [&](KeySym sym, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
        XFlush(d);
    };
    std::vector<double> to_listener, to_callback, total;
    for (int i = 0; i < presses; ++i) {
        key(XK_Control_L, true);
        key(XK_Alt_L, true);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the modifiers are tracked first
        int before;
        {
            std::lock_guard lock(m);
            before = fired;
        }
        const auto sent = Clock::now().time_since_epoch().count();
        key(XK_w, true);
        std::unique_lock lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(2), [&] { return fired > before; })) {
            to_listener.push_back(us(sent, heard));
            to_callback.push_back(us(heard, called));
            total.push_back(us(sent, called));
        } else {
            std::printf("press %d never reached the callback\n", i);
        }
        lock.unlock();
        key(XK_w, false);
        key(XK_Alt_L, false);
        key(XK_Control_L, false);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    manager.stop();

    std::printf("hotkey_bench: %d presses of ctrl+alt+w on %s, %u cores\n", presses, XDisplayString(d),
                std::thread::hardware_concurrency());
    std::printf("model: none (the hotkey path loads no model)\n");
    report("XTest press sent -> listener receives it", to_listener);
    report("listener receives press -> callback starts", to_callback);
    report("XTest press sent -> callback starts", total);
    XCloseDisplay(d);
    return 0;
}
