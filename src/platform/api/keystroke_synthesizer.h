#pragma once
// Synthetic keystrokes into the focused application. Usable from any thread; calls are
// serialised by the backend.
#include <string>

namespace talvoro {

// The shortcut that pastes the clipboard into a window: Ctrl+V almost everywhere, Ctrl+Shift+V in
// terminal emulators, where Ctrl+V is a key the program running inside receives.
enum class PasteChord { CtrlV, CtrlShiftV };

class KeystrokeSynthesizer {
public:
    virtual ~KeystrokeSynthesizer() = default;
    // Press or release the key with the Windows virtual-key code `vk`. Throws std::runtime_error
    // when the event cannot be sent.
    virtual void press_key(int vk) = 0;
    virtual void release_key(int vk) = 0;
    // Types `utf8` (line breaks and any Unicode text included). Throws std::runtime_error when a
    // character cannot be sent.
    virtual void type_text(const std::string& utf8) = 0;
    // The paste shortcut of the window that has the keyboard focus now. CtrlV when that cannot
    // be told; never throws.
    virtual PasteChord paste_chord() = 0;
    // Before the program ends: whatever the typing changed on the system's keyboard is put back
    // (once the last typed keys can no longer need it). Never throws.
    virtual void restore_keyboard() {}
};

}  // namespace talvoro
