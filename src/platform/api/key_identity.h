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
    std::string shifted;                 // Kind::Character: the character with Shift, when known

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

// The UTF-8 form of one code point; both backends name character keys by it.
inline std::string utf8_of(char32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace talvoro
