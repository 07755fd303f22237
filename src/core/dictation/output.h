#pragma once
// Text delivery: puts a finished transcript at the text cursor of the focused application, by
// pasting it through the clipboard (confirmed before Ctrl+V, or Ctrl+Shift+V in a terminal, is
// sent; restored 1.5 s later) or by typing it.
#include "clipboard_text.h"
#include "keystroke_synthesizer.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvoro {

class ClipboardText;
class KeyState;

// The Windows virtual-key codes of the modifiers that delivery waits for: Shift, Control, Alt
// and both Windows keys.
inline constexpr int _MODIFIER_VKS[] = {16, 17, 18, 91, 92};

// What delivery uses of the system; shared so that the restore worker may outlive the call.
struct OutputFacilities {
    std::shared_ptr<KeystrokeSynthesizer> kb;
    std::shared_ptr<ClipboardText> clipboard;
    std::shared_ptr<KeyState> keys;
    // The virtual-key codes of the hotkey's other keys, waited for like the modifiers: a letter
    // still held would eat the first typed one. None when empty.
    std::function<std::vector<int>()> hotkey_keys = {};
};

// The bounded waits of delivery.
struct DeliveryTiming {
    // After this, delivery says that it waits for keys to be let go, and goes on waiting: a
    // paste or a typed letter sent with the user's keys held would be another shortcut.
    int modifier_timeout_ms = 1500;
    int modifier_poll_ms = 20;
    int clipboard_attempts = 12;
    int clipboard_interval_ms = 30;
    int restore_delay_ms = 1500;
    // Keys still held after this fail the delivery (the text is in the history already).
    int release_limit_ms = 120000;
};

// Called once when delivery has waited modifier_timeout_ms for the user's keys and goes on waiting.
using KeysHeldNotice = std::function<void()>;

// Asked once the user's keys are let go: whether the window the text is for still has the focus.
using StillTarget = std::function<bool()>;

// Delivers `text`. Mode "type" types it; any other mode pastes. Empty text does nothing. With
// trailing_space a single space follows the text. When `still_target` answers false the text is
// neither pasted nor typed but left on the clipboard (nothing is put back), and false is
// returned; so is it where the synthesizer can send no keys at all. Returns once the text has been
// sent; a clipboard restore happens later on a thread of its own. Keys the synthesizer fails to
// send leave the text on the clipboard, nothing put back, and false is returned; a clipboard that
// refuses the text that was to be left there throws.
bool deliver(const OutputFacilities& out, const QString& text, const QString& mode = QStringLiteral("paste"),
             bool restore_clipboard = true, bool trailing_space = true, const DeliveryTiming& timing = {},
             const KeysHeldNotice& keys_held = {}, const StillTarget& still_target = {});

// Puts `text` (with a space after it when trailing_space) on the clipboard for the user to paste
// themselves, confirmed as a paste's is; nothing is put back later. Throws std::runtime_error
// when the clipboard does not take it.
void copy_for_paste(ClipboardText& clipboard, const QString& text, bool trailing_space = true,
                    const DeliveryTiming& timing = {});

// The clipboard's content is kept for the restore up to this size in all formats together.
inline constexpr std::size_t RESTORE_LIMIT_BYTES = std::size_t{64} << 20;

// Before the program ends: the clipboard restore of the last paste, if it is still waiting,
// happens now instead of never. Never throws.
void restore_clipboard_now();

// Waits until no modifier key, and none of `extra` (virtual-key codes), is held; returns at once
// when the key state cannot be determined. After `timeout_ms` it calls `keys_held` once and goes
// on waiting; after `limit_ms` it throws std::runtime_error.
void _wait_keys_released(KeyState& keys, const std::vector<int>& extra, int timeout_ms = 1500, int poll_ms = 20,
                         int limit_ms = 120000, const KeysHeldNotice& keys_held = {});

// Writes `text` and reads it back, up to `attempts` times with a pause after each failed
// comparison. True only when the clipboard was seen to hold exactly `text`; false at once when
// writing or reading fails.
bool _set_clipboard(ClipboardText& clipboard, const QString& text, int attempts = 12, int interval_ms = 30);

// The paste shortcut: Control down, V down, V up, Control up; for CtrlShiftV, Shift goes down
// after Control and up before it. A failure releases the modifiers already pressed, then
// propagates.
void _send_ctrl_v(KeystrokeSynthesizer& kb, PasteChord chord = PasteChord::CtrlV);

// The restore worker's body: after `delay_ms`, puts `previous` back (empty text when it is
// absent) if the clipboard still holds exactly `delivered`. A worker for which `superseded`
// answers true on waking does nothing: a newer paste has its own worker. Never throws.
void _restore(ClipboardText& clipboard, const QString& delivered, const std::optional<QString>& previous,
              int delay_ms = 1500, const std::function<bool()>& superseded = {});
// The same at once, for the whole content read before the paste (every format).
void _restore_contents(ClipboardText& clipboard, const QString& delivered,
                       const std::optional<ClipboardContents>& previous);

}  // namespace talvoro
