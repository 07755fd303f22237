#include "keysym_map.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace talvoro::x11 {
namespace {

struct ModifierSym {
    KeySym sym;
    Modifier modifier;
    int vk;  // the left/right-specific code the Windows hook reports
};

const std::array<ModifierSym, 12> MODIFIER_SYMS{{
    {XK_Control_L, Modifier::CtrlL, 0xA2},
    {XK_Control_R, Modifier::CtrlR, 0xA3},
    {XK_Shift_L, Modifier::ShiftL, 0xA0},
    {XK_Shift_R, Modifier::ShiftR, 0xA1},
    {XK_Alt_L, Modifier::AltL, 0xA4},
    {XK_Meta_L, Modifier::AltL, 0xA4},
    {XK_Alt_R, Modifier::AltR, 0xA5},
    {XK_Meta_R, Modifier::AltR, 0xA5},
    {XK_ISO_Level3_Shift, Modifier::AltGr, 0xA5},
    {XK_Mode_switch, Modifier::AltGr, 0xA5},
    {XK_Super_L, Modifier::CmdL, 0x5B},
    {XK_Super_R, Modifier::CmdR, 0x5C},
}};

struct NamedSym {
    KeySym sym;
    const char* name;
    int vk;
};

// Names as the Windows listener gives them, so that a combo written with them works on both.
const std::array<NamedSym, 31> NAMED_SYMS{{
    {XK_Escape, "escape", 0x1B},
    {XK_Return, "enter", 0x0D},
    {XK_KP_Enter, "enter", 0x0D},
    {XK_space, "space", 0x20},
    {XK_Tab, "tab", 0x09},
    {XK_ISO_Left_Tab, "tab", 0x09},
    {XK_BackSpace, "backspace", 0x08},
    {XK_Delete, "delete", 0x2E},
    {XK_Insert, "insert", 0x2D},
    {XK_Home, "home", 0x24},
    {XK_End, "end", 0x23},
    {XK_Prior, "page_up", 0x21},
    {XK_Next, "page_down", 0x22},
    {XK_Left, "left", 0x25},
    {XK_Up, "up", 0x26},
    {XK_Right, "right", 0x27},
    {XK_Down, "down", 0x28},
    {XK_Caps_Lock, "caps_lock", 0x14},
    {XK_Num_Lock, "num_lock", 0x90},
    {XK_Scroll_Lock, "scroll_lock", 0x91},
    {XK_Print, "print_screen", 0x2C},
    {XK_Pause, "pause", 0x13},
    {XK_Menu, "menu", 0x5D},
    {XF86XK_AudioMute, "media_volume_mute", 0xAD},
    {XF86XK_AudioLowerVolume, "media_volume_down", 0xAE},
    {XF86XK_AudioRaiseVolume, "media_volume_up", 0xAF},
    {XF86XK_AudioNext, "media_next", 0xB0},
    {XF86XK_AudioPrev, "media_previous", 0xB1},
    {XF86XK_AudioPlay, "media_play_pause", 0xB3},
    {XF86XK_AudioStop, "media_stop", 0xB2},
    {XF86XK_AudioPause, "media_play_pause", 0xB3},
}};

struct PunctuationSym {
    KeySym sym;
    int vk;  // the US-layout OEM code
};

const std::array<PunctuationSym, 11> OEM_SYMS{{
    {XK_semicolon, 0xBA}, {XK_equal, 0xBB}, {XK_comma, 0xBC}, {XK_minus, 0xBD},
    {XK_period, 0xBE}, {XK_slash, 0xBF}, {XK_grave, 0xC0}, {XK_bracketleft, 0xDB},
    {XK_backslash, 0xDC}, {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE},
}};

struct KeypadSym {
    KeySym sym;
    int vk;
    char ch;
};

const std::array<KeypadSym, 6> KEYPAD_OPERATORS{{
    {XK_KP_Multiply, 0x6A, '*'}, {XK_KP_Add, 0x6B, '+'}, {XK_KP_Subtract, 0x6D, '-'},
    {XK_KP_Decimal, 0x6E, '.'}, {XK_KP_Separator, 0x6E, ','}, {XK_KP_Divide, 0x6F, '/'},
}};

// Keycodes of the letter and digit keys in the evdev layout (Linux input code + 8), the same
// physical keys whose Windows codes the hook reports whatever the active layout.
struct PositionKey {
    unsigned keycode;
    int vk;
};

const std::array<PositionKey, 36> POSITION_KEYS{{
    {10, '1'}, {11, '2'}, {12, '3'}, {13, '4'}, {14, '5'}, {15, '6'}, {16, '7'}, {17, '8'},
    {18, '9'}, {19, '0'}, {24, 'Q'}, {25, 'W'}, {26, 'E'}, {27, 'R'}, {28, 'T'}, {29, 'Y'},
    {30, 'U'}, {31, 'I'}, {32, 'O'}, {33, 'P'}, {38, 'A'}, {39, 'S'}, {40, 'D'}, {41, 'F'},
    {42, 'G'}, {43, 'H'}, {44, 'J'}, {45, 'K'}, {46, 'L'}, {52, 'Z'}, {53, 'X'}, {54, 'C'},
    {55, 'V'}, {56, 'B'}, {57, 'N'}, {58, 'M'},
}};

std::optional<int> keypad_digit(KeySym sym)
{
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return static_cast<int>(sym - XK_KP_0);
    return std::nullopt;
}

std::optional<int> position_vk(unsigned keycode)
{
    for (const auto& p : POSITION_KEYS) {
        if (p.keycode == keycode)
            return p.vk;
    }
    return std::nullopt;
}

}  // namespace

std::string keysym_text(KeySym keysym)
{
    const std::uint32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
    // Control characters (Tab, Return as keysyms of function keys) are not key characters.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
        return {};
    return utf8_of(cp);
}

KeySym keysym_for_code_point(char32_t cp)
{
    return static_cast<KeySym>(xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp)));
}

KeyIdentity identity_for_key(unsigned keycode, KeySym level0, KeySym level1)
{
    for (const auto& m : MODIFIER_SYMS) {
        if (m.sym == level0)
            return KeyIdentity::of_modifier(m.modifier, m.vk);
    }
    // Keypad digits answer with their digit whatever the NumLock state, as "keypad 5" means 5.
    if (auto d = keypad_digit(level0) ? keypad_digit(level0) : keypad_digit(level1))
        return KeyIdentity::of_character(0x60 + *d, std::string(1, static_cast<char>('0' + *d)));
    for (const auto& k : KEYPAD_OPERATORS) {
        if (k.sym == level0 || k.sym == level1)
            return KeyIdentity::of_character(k.vk, std::string(1, k.ch));
    }
    for (const auto& n : NAMED_SYMS) {
        if (n.sym == level0)
            return KeyIdentity::of_named(n.name, n.vk);
    }
    if (level0 >= XK_F1 && level0 <= XK_F24) {
        const int n = static_cast<int>(level0 - XK_F1) + 1;
        return KeyIdentity::of_named("f" + std::to_string(n), 0x70 + n - 1);
    }
    // Character keys also say what they type with Shift, for combos recorded by that character.
    const auto with_shifted = [level1](KeyIdentity k) {
        k.shifted = keysym_text(level1);
        return k;
    };
    if (level0 >= XK_a && level0 <= XK_z)
        return with_shifted(KeyIdentity::of_character(static_cast<int>('A' + (level0 - XK_a)), keysym_text(level0)));
    if (level0 >= XK_A && level0 <= XK_Z)
        return with_shifted(KeyIdentity::of_character(static_cast<int>(level0), keysym_text(level0)));
    if (level0 >= XK_0 && level0 <= XK_9)
        return with_shifted(KeyIdentity::of_character(static_cast<int>(level0), keysym_text(level0)));
    for (const auto& p : OEM_SYMS) {
        if (p.sym == level0)
            return with_shifted(KeyIdentity::of_character(p.vk, keysym_text(level0)));
    }
    const std::string text = keysym_text(level0);
    const std::optional<int> vk = position_vk(keycode);
    if (!text.empty() || vk)
        return with_shifted(KeyIdentity::of_character(vk, text));
    if (level0 != NoSymbol) {
        // Any other named key: the X name, lower-cased ("xf86wakeup").
        if (const char* name = XKeysymToString(level0)) {
            std::string lower(name);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return KeyIdentity::of_named(lower);
        }
    }
    return KeyIdentity::of_character(std::nullopt, {});
}

std::vector<int> vks_of(const KeyIdentity& identity)
{
    std::vector<int> out;
    if (!identity.vk)
        return out;
    out.push_back(*identity.vk);
    if (identity.kind == KeyIdentity::Kind::Modifier) {
        switch (identity.modifier) {
        case Modifier::Ctrl: case Modifier::CtrlL: case Modifier::CtrlR: out.push_back(VK_CODE_CONTROL); break;
        case Modifier::Alt: case Modifier::AltL: case Modifier::AltR: case Modifier::AltGr: out.push_back(VK_CODE_MENU); break;
        case Modifier::Shift: case Modifier::ShiftL: case Modifier::ShiftR: out.push_back(VK_CODE_SHIFT); break;
        case Modifier::Cmd: case Modifier::CmdL: case Modifier::CmdR: break;  // 91 and 92 are already specific
        }
    }
    return out;
}

std::optional<KeySym> keysym_for_vk(int vk)
{
    switch (vk) {
    case VK_CODE_SHIFT: case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case VK_CODE_CONTROL: case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case VK_CODE_MENU: case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    case VK_CODE_LWIN: return XK_Super_L;
    case VK_CODE_RWIN: return XK_Super_R;
    default: break;
    }
    if (vk >= 'A' && vk <= 'Z')
        return static_cast<KeySym>(XK_a + (vk - 'A'));
    if (vk >= '0' && vk <= '9')
        return static_cast<KeySym>(XK_0 + (vk - '0'));
    if (vk >= 0x60 && vk <= 0x69)
        return static_cast<KeySym>(XK_KP_0 + (vk - 0x60));
    if (vk >= 0x70 && vk <= 0x87)
        return static_cast<KeySym>(XK_F1 + (vk - 0x70));
    for (const auto& n : NAMED_SYMS) {
        if (n.vk == vk)
            return n.sym;
    }
    for (const auto& p : OEM_SYMS) {
        if (p.vk == vk)
            return p.sym;
    }
    return std::nullopt;
}

std::optional<unsigned> keycode_for_vk_position(int vk)
{
    for (const auto& p : POSITION_KEYS) {
        if (p.vk == vk)
            return p.keycode;
    }
    return std::nullopt;
}

}  // namespace talvoro::x11
