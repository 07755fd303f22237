#include "vk_map.h"

#include <array>

namespace talvoro::win32 {
namespace {

struct ModifierVk {
    int vk;
    Modifier modifier;
};

const std::array<ModifierVk, 11> MODIFIER_VKS{{
    {0x10, Modifier::Shift}, {0xA0, Modifier::ShiftL}, {0xA1, Modifier::ShiftR},
    {0x11, Modifier::Ctrl},  {0xA2, Modifier::CtrlL},  {0xA3, Modifier::CtrlR},
    {0x12, Modifier::Alt},   {0xA4, Modifier::AltL},   {0xA5, Modifier::AltR},
    {0x5B, Modifier::CmdL},  {0x5C, Modifier::CmdR},
}};

struct NamedVk {
    int vk;
    const char* name;
};

// The same names the X11 listener gives, so a combo written with them works on both.
const std::array<NamedVk, 29> NAMED_VKS{{
    {0x1B, "escape"}, {0x0D, "enter"}, {0x20, "space"}, {0x09, "tab"}, {0x08, "backspace"},
    {0x2E, "delete"}, {0x2D, "insert"}, {0x24, "home"}, {0x23, "end"}, {0x21, "page_up"},
    {0x22, "page_down"}, {0x25, "left"}, {0x26, "up"}, {0x27, "right"}, {0x28, "down"},
    {0x14, "caps_lock"}, {0x90, "num_lock"}, {0x91, "scroll_lock"}, {0x2C, "print_screen"},
    {0x13, "pause"}, {0x5D, "menu"}, {0xAD, "media_volume_mute"}, {0xAE, "media_volume_down"},
    {0xAF, "media_volume_up"}, {0xB0, "media_next"}, {0xB1, "media_previous"},
    {0xB2, "media_stop"}, {0xB3, "media_play_pause"}, {0x0C, "clear"},
}};

}  // namespace

namespace {

bool printable(char32_t c)
{
    // Control characters are what some keys report (Backspace as 8); they are not key characters.
    return c >= 0x20 && c != 0x7F && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

KeyIdentity identity_for_vk(int vk, char32_t character, char32_t shifted)
{
    for (const auto& m : MODIFIER_VKS) {
        if (m.vk == vk)
            return KeyIdentity::of_modifier(m.modifier, vk);
    }
    for (const auto& n : NAMED_VKS) {
        if (n.vk == vk)
            return KeyIdentity::of_named(n.name, vk);
    }
    if (vk >= 0x70 && vk <= 0x87)
        return KeyIdentity::of_named("f" + std::to_string(vk - 0x70 + 1), vk);
    KeyIdentity key = KeyIdentity::of_character(vk, printable(character) ? utf8_of(character) : std::string());
    if (printable(shifted))
        key.shifted = utf8_of(shifted);
    return key;
}

}  // namespace talvoro::win32
