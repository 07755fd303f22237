#pragma once
// The operating-system facilities the program uses, behind one object. The backend is chosen at
// build time by operating system and, on X11 systems, at run time: `null` when no display is
// reachable. Callers ask the object, never the preprocessor.
#include "beeper.h"
#include "clipboard_text.h"
#include "key_layout.h"
#include "key_state.h"
#include "keyboard_listener.h"
#include "keystroke_synthesizer.h"
#include "window_style.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvoro {

class Platform {
public:
    virtual ~Platform() = default;
    // "x11", "wayland", "win32" or "null".
    virtual const char* name() const = 0;
    // What the backend is and uses, and why it serves this session: a line for the console
    // and the home window.
    virtual std::string description() const { return name(); }
    // False when keys can neither be watched nor sent (the null backend).
    virtual bool has_keyboard() const = 0;

    // A new, not yet started listener; each one has its own thread.
    virtual std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler on_press,
                                                                     KeyHandler on_release) = 0;
    // The facilities are shared so that a detached worker may keep one alive.
    virtual std::shared_ptr<KeyState> key_state() = 0;
    virtual std::shared_ptr<KeystrokeSynthesizer> synthesizer() = 0;
    virtual std::shared_ptr<ClipboardText> clipboard() = 0;
    virtual std::shared_ptr<Beeper> beeper() = 0;
    virtual std::shared_ptr<WindowStyle> window_style() = 0;
    // The active keyboard layout, or none where it cannot be asked.
    virtual std::shared_ptr<KeyLayout> key_layout() { return nullptr; }
    // A backend that cannot send keys itself takes them from `desktop_keys` (the desktop's own,
    // see desktop_keystrokes.h), which it calls only then; true when it took some. Called before
    // anyone holds the synthesizer.
    virtual bool take_desktop_keystrokes(const std::function<std::shared_ptr<KeystrokeSynthesizer>()>& desktop_keys)
    {
        (void)desktop_keys;
        return false;
    }
};

// The backend for this system: win32 on Windows; elsewhere wayland or x11 as the session is (see
// session_choice.h), the other one when that cannot be reached, else null. Defined by the
// talvoro_platform library.
std::unique_ptr<Platform> make_platform();

// The null backend on its own (also what make_platform falls back to).
std::unique_ptr<Platform> make_null_platform();

}  // namespace talvoro
