// The X11 backend. Every facility uses its own connection to the X server, so no connection is
// ever shared between threads.
#include "x11_platform.h"

#include "portaudio_beeper.h"
#include "x11_clipboard.h"
#include "x11_display.h"
#include "x11_key_layout.h"
#include "x11_key_state.h"
#include "x11_listener.h"
#include "x11_synthesizer.h"

#include <string>

namespace talvoro::x11 {
namespace {

class X11Style : public WindowStyle {
public:
    // On X11 the toolkit's window flags alone keep the overlay from taking the focus.
    void make_no_activate(std::uintptr_t) override {}

    // A compositing manager owns the selection _NET_WM_CM_S{screen} while it runs (the EWMH
    // convention); without one the server draws alpha as black.
    bool blends_translucent_windows() override
    {
        try {
            DisplayPtr display = open_display("window style");
            const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display.get()));
            const Atom selection = XInternAtom(display.get(), name.c_str(), False);
            return XGetSelectionOwner(display.get(), selection) != 0;
        } catch (const std::exception&) {
            return false;
        }
    }
};

class X11Platform : public Platform {
public:
    explicit X11Platform(std::string why) : _why(std::move(why)) {}
    const char* name() const override { return "x11"; }
    std::string description() const override { return _why; }
    bool has_keyboard() const override { return true; }
    std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler on_press, KeyHandler on_release) override
    {
        return make_listener(std::move(on_press), std::move(on_release));
    }
    std::shared_ptr<KeyState> key_state() override { return _keys; }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return _kb; }
    std::shared_ptr<ClipboardText> clipboard() override { return _clipboard; }
    std::shared_ptr<Beeper> beeper() override { return _beeper; }
    std::shared_ptr<WindowStyle> window_style() override { return _style; }
    std::shared_ptr<KeyLayout> key_layout() override { return _layout; }

private:
    std::string _why;
    std::shared_ptr<KeyLayout> _layout = make_key_layout();
    std::shared_ptr<KeyState> _keys = make_key_state();
    std::shared_ptr<KeystrokeSynthesizer> _kb = make_synthesizer();
    std::shared_ptr<ClipboardText> _clipboard = make_clipboard();
    std::shared_ptr<Beeper> _beeper = make_portaudio_beeper();
    std::shared_ptr<WindowStyle> _style = std::make_shared<X11Style>();
};

}  // namespace

std::unique_ptr<Platform> make_x11_platform_if_reachable(const std::string& why)
{
    try {
        // Probe once; each facility then opens its own connection on first use.
        open_display("platform");
    } catch (const std::exception&) {
        return nullptr;
    }
    return std::make_unique<X11Platform>(why);
}

}  // namespace talvoro::x11
