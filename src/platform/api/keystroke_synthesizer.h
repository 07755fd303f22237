#pragma once
// Synthetic keystrokes into the focused application. Usable from any thread; calls are
// serialised by the backend.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

// The shortcut that pastes the clipboard into a window: Ctrl+V almost everywhere, Ctrl+Shift+V in
// terminal emulators, where Ctrl+V is a key the program running inside receives.
enum class PasteChord { CtrlV, CtrlShiftV };

class KeystrokeSynthesizer {
public:
    virtual ~KeystrokeSynthesizer() = default;
    // False where the system lets this program send no keys at all: delivery then leaves the
    // text on the clipboard for the user to paste, and says so.
    virtual bool can_send() { return true; }
    // Press or release the key with the Windows virtual-key code `vk`. Throws std::runtime_error
    // when the event cannot be sent.
    virtual void press_key(int vk) = 0;
    virtual void release_key(int vk) = 0;
    // Presses `keys` in order and releases them in reverse (a chord such as Ctrl+V). Keys that
    // went down are released again when a later event fails, then std::runtime_error is thrown.
    // Backends that can send the whole chord at once override this, so that the user's own key
    // events cannot fall between its events.
    virtual void send_chord(const std::vector<int>& keys)
    {
        std::vector<int> held;  // pressed and not yet released, in press order
        try {
            for (int vk : keys) {
                press_key(vk);
                held.push_back(vk);
            }
            while (!held.empty()) {
                const int vk = held.back();
                held.pop_back();
                release_key(vk);
            }
        } catch (...) {
            // A synthetic modifier left down would turn the user's next keys into shortcuts.
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                try {
                    release_key(*it);
                } catch (...) {
                }
            }
            throw;
        }
    }
    // Types `utf8` (line breaks and any Unicode text included). Throws std::runtime_error when a
    // character cannot be sent.
    virtual void type_text(const std::string& utf8) = 0;
    // The paste shortcut of the window that has the keyboard focus now. CtrlV when that cannot
    // be told; never throws.
    virtual PasteChord paste_chord() = 0;
    // The top-level window that gets the keys now, as the system numbers it; none when keys go
    // nowhere, when it is one of this process's own, or when that cannot be told. Never throws.
    virtual std::optional<std::uint64_t> focused_window() { return std::nullopt; }
    // Before the program ends: whatever the typing changed on the system's keyboard is put back
    // (once the last typed keys can no longer need it). Never throws.
    virtual void restore_keyboard() {}
};

}  // namespace talvoro
