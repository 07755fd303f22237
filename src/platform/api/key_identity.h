#pragma once
// The identity of one key as the keyboard listener reports it. Every backend reports keys in the
// terms of the Windows low-level hook (modifier identity, named key, character key with its
// virtual-key code), so that the hotkey logic above is one piece of code for all of them.
#include <optional>
#include <string>

namespace talvoro {

// The 13 modifier identities: generic, left and right Control, Alt (with AltGr), Shift and the
// Windows (command) key.
enum class Modifier { Ctrl, CtrlL, CtrlR, Alt, AltL, AltR, AltGr, Shift, ShiftL, ShiftR, Cmd, CmdL, CmdR };

struct KeyIdentity {
    enum class Kind { Modifier, Named, Character };

    Kind kind = Kind::Character;
    Modifier modifier = Modifier::Ctrl;  // Kind::Modifier only
    std::string name;                    // Kind::Named only: lower-case name ("escape", "f5", "up")
    std::optional<int> vk;               // the Windows virtual-key code, when the key has one
    std::string character;               // Kind::Character: the key's character in UTF-8, or empty

    static KeyIdentity of_modifier(Modifier m, std::optional<int> vk = std::nullopt)
    {
        KeyIdentity k;
        k.kind = Kind::Modifier;
        k.modifier = m;
        k.vk = vk;
        return k;
    }
    static KeyIdentity of_named(std::string name, std::optional<int> vk = std::nullopt)
    {
        KeyIdentity k;
        k.kind = Kind::Named;
        k.name = std::move(name);
        k.vk = vk;
        return k;
    }
    static KeyIdentity of_character(std::optional<int> vk, std::string character)
    {
        KeyIdentity k;
        k.kind = Kind::Character;
        k.vk = vk;
        k.character = std::move(character);
        return k;
    }
};

// Windows virtual-key codes that the facilities share.
inline constexpr int VK_CODE_SHIFT = 16;
inline constexpr int VK_CODE_CONTROL = 17;
inline constexpr int VK_CODE_MENU = 18;  // Alt
inline constexpr int VK_CODE_LWIN = 91;
inline constexpr int VK_CODE_RWIN = 92;
inline constexpr int VK_CODE_V = 0x56;

}  // namespace talvoro
