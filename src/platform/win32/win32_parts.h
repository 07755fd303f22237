#pragma once
// The pieces of the Windows backend, each in a file of its own, and what they share: text
// conversions and the mark of the input this program sends.
#include "clipboard_text.h"
#include "key_layout.h"
#include "key_state.h"
#include "keyboard_listener.h"
#include "keystroke_synthesizer.h"

#include "windows_api.h"

#include <cstddef>
#include <memory>
#include <string>

namespace talvoro::win32 {

// Carried in dwExtraInfo of every input this program sends, so that its own hook can tell its
// own keys (a paste, typed text) from the user's and from other programs' injected keys, which
// must still reach the hotkey.
inline constexpr ULONG_PTR OWN_INPUT_MARK = 0x54564B31;  // "TVK1"

std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* text, std::size_t len);
// `what`, followed by the calling thread's last Windows error code.
std::string last_error_text(const char* what);

// keyboard_hook.cpp: the low-level keyboard hook on a thread of its own, and the physical key
// state, in which the keys the hook keeps from the system count as held.
std::unique_ptr<KeyboardListener> make_hook_listener(KeyHandler on_press, KeyHandler on_release);
std::shared_ptr<KeyState> make_key_state();
// keystrokes.cpp: SendInput.
std::shared_ptr<KeystrokeSynthesizer> make_synthesizer();
// clipboard.cpp: the Win32 clipboard.
std::shared_ptr<ClipboardText> make_clipboard();
// key_layout.cpp: the active keyboard layout, asked through ToUnicodeEx.
std::shared_ptr<KeyLayout> make_key_layout();

}  // namespace talvoro::win32
