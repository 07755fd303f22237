#pragma once
// X key codes and key symbols in the terms of the Windows keyboard hook: the X11 listener reports
// keys with the identities the Win32 listener would give them, and the synthesizer and the key
// state find X keys for Windows virtual-key codes.
#include "key_identity.h"

#include <optional>
#include <string>
#include <vector>

namespace talvoro::x11 {

// An X key symbol (Xlib's KeySym), spelled out so that this header needs no X header: their
// macros (None, Status) clash with other libraries' names.
using KeySymbol = unsigned long;

// The identity of the key with X keycode `keycode` whose first group has `level0` (unshifted)
// and `level1` (shifted) as its symbols.
KeyIdentity identity_for_key(unsigned keycode, KeySymbol level0, KeySymbol level1);

// The virtual-key codes that count `identity` as held: its own code and, for the left and
// right modifiers, the generic one (a held left Control is VK 17 as well as VK 162).
std::vector<int> vks_of(const KeyIdentity& identity);

// The key symbol that stands for a virtual-key code when pressing it (17 -> Control_L,
// 0x56 -> v), or none.
std::optional<KeySymbol> keysym_for_vk(int vk);

// The keycode of the letter or digit key with code `vk` in the standard (evdev) layout of the
// keyboard, used when the active layout has no Latin symbol there; or none.
std::optional<unsigned> keycode_for_vk_position(int vk);

// The character of a key symbol in UTF-8, or empty for symbols that are not characters.
std::string keysym_text(KeySymbol keysym);

// The key symbol that types code point `cp`: the legacy symbol when one exists, else the
// Unicode symbol 0x01000000 + cp.
KeySymbol keysym_for_code_point(char32_t cp);

}  // namespace talvoro::x11
