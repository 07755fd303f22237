// The Wayland backend: text through the compositor's own protocols, on the program's own
// connection. Global hotkeys are the desktop's business here (its shortcuts run the command
// line, or its portal reports them), so the listener hears nothing and the key state is unknown.
#include "wayland_platform.h"

#include "data_control_clipboard.h"
#include "null/null_facilities.h"
#include "virtual_keyboard.h"
#include "wayland_session.h"
#include "x11/portaudio_beeper.h"
#include "x11/x11_clipboard.h"
#include "x11/x11_display.h"

#include <stdexcept>

namespace talvoro::wayland {
namespace {

class WaylandStyle : public WindowStyle {
public:
    void make_no_activate(std::uintptr_t) override {}
    // Wayland compositors always blend.
    bool blends_translucent_windows() override { return true; }
};

// The one place that picks how keys are sent: the compositor's virtual keyboard (wlroots
// compositors), else none; the desktop's RemoteDesktop portal (GNOME, KDE Plasma) then takes the
// place of none when the program offers it (take_desktop_keystrokes), else the text goes onto the
// clipboard.
std::shared_ptr<KeystrokeSynthesizer> make_keystrokes(const std::shared_ptr<Session>& session, std::string* how)
{
    if (auto keyboard = make_virtual_keyboard(session)) {
        *how = "keys through the virtual keyboard";
        return keyboard;
    }
    *how = "no keystrokes (the text is left on the clipboard)";
    return std::make_shared<NullSynthesizer>("the Wayland compositor offers no way to");
}

// The clipboard that a client without a focused window can use: data-control, else the X
// clipboard of XWayland, which the compositor keeps in step with its own; else none.
std::shared_ptr<ClipboardText> make_clipboard(const std::shared_ptr<Session>& session, std::string* how)
{
    if (auto clipboard = make_data_control_clipboard(session)) {
        *how = "the clipboard through data-control";
        return clipboard;
    }
    try {
        x11::open_display("clipboard");
        *how = "the clipboard through XWayland";
        return x11::make_clipboard();
    } catch (const std::exception&) {
    }
    *how = "no clipboard";
    return std::make_shared<NullClipboard>("the Wayland compositor offers no data-control");
}

class WaylandPlatform : public KeylessPlatform {
public:
    WaylandPlatform(std::shared_ptr<Session> session, const std::string& choice)
        : _session(std::move(session)), _choice(choice)
    {
        _kb = make_keystrokes(_session, &_keys_how);
        _clipboard = make_clipboard(_session, &_clipboard_how);
        _describe();
        _beeper = make_portaudio_beeper();
        _style = std::make_shared<WaylandStyle>();
    }

    const char* name() const override { return "wayland"; }
    std::string description() const override { return _description; }
    bool has_keyboard() const override { return true; }

    bool take_desktop_keystrokes(const std::function<std::shared_ptr<KeystrokeSynthesizer>()>& desktop_keys) override
    {
        if (_kb->can_send())
            return false;
        auto keys = desktop_keys();
        if (!keys)
            return false;
        _kb = std::move(keys);
        _keys_how = "keys through the desktop's RemoteDesktop portal";
        _describe();
        return true;
    }

private:
    void _describe() { _description = _choice + "; " + _keys_how + ", " + _clipboard_how; }

    std::shared_ptr<Session> _session;
    std::string _choice;
    std::string _keys_how;
    std::string _clipboard_how;
    std::string _description;
};

}  // namespace

std::unique_ptr<Platform> make_wayland_platform_if_reachable(const std::string& choice, std::string* why)
{
    Skipped skipped = Skipped::from_environment();
    try {
        return std::make_unique<WaylandPlatform>(std::make_shared<Session>(skipped), choice);
    } catch (const std::exception& e) {
        *why = e.what();
    }
    if (skipped.virtual_keyboard)
        return nullptr;
    // A compositor that grants the virtual keyboard to trusted clients only ends the connection
    // of any other that asks for one; the clipboard is still of use on a new connection.
    skipped.virtual_keyboard = true;
    try {
        return std::make_unique<WaylandPlatform>(std::make_shared<Session>(skipped),
                                                 choice + " (the compositor refused a virtual keyboard)");
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace talvoro::wayland
