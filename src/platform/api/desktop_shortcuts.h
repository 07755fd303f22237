#pragma once
// Global shortcuts that the desktop itself binds and triggers (a Wayland desktop's portal): the
// program names them, with the user's combos as the preferred triggers, and hears when they are
// pressed and let go. Used on the UI thread only; the callbacks run there too.
#include <functional>
#include <memory>
#include <string>

namespace talvoro {

// One shortcut; stop() ends it for good.
class DesktopShortcut {
public:
    virtual ~DesktopShortcut() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

class DesktopShortcuts {
public:
    virtual ~DesktopShortcuts() = default;
    // A shortcut that, once started, the desktop binds as `id` ("dictation", "history"). The
    // shortcuts started together are bound together once the event loop turns. `on_deactivate`
    // (the shortcut let go) may be empty. The shortcuts must end before this object.
    virtual std::unique_ptr<DesktopShortcut> make_shortcut(const std::string& id, const std::string& description,
                                                           const std::string& combo, std::function<void()> on_activate,
                                                           std::function<void()> on_deactivate) = 0;
    // The desktop's own words for how the shortcut is triggered ("Ctrl+Alt+W"), or "" when it
    // has bound none for `id`.
    virtual std::string trigger(const std::string& id) const = 0;
    // Opens the desktop's dialog for changing the shortcuts; the new triggers come later.
    virtual void change() = 0;
    // Called whenever the desktop's triggers change; replaces the last one given.
    virtual void on_triggers_changed(std::function<void()> callback) = 0;
};

struct DesktopShortcutsChoice {
    // The session lets no program hear the keys of other windows (Wayland): hotkeys work only
    // through the desktop's shortcuts, or through the command line.
    bool needed = false;
    // The desktop's shortcuts, where they are needed and offered.
    std::unique_ptr<DesktopShortcuts> shortcuts;
};

// Defined by the platform's backends.
DesktopShortcutsChoice open_desktop_shortcuts();

}  // namespace talvoro
