#include "typing_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <set>
#include <stdexcept>
#include <vector>

namespace talvoro::wayland {
namespace {

constexpr uint32_t EVDEV_OFFSET = 8;  // xkb keycodes are the evdev codes plus 8
constexpr uint32_t FIRST_CHARACTER_KEYCODE = 12;

uint32_t keysym_for(char32_t cp)
{
    if (cp == U'\n')
        return XKB_KEY_Return;
    if (cp == U'\t')
        return XKB_KEY_Tab;
    return xkb_utf32_to_keysym(cp);
}

std::string keysym_name(uint32_t keysym)
{
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) < 0)
        throw std::runtime_error("a character without a key symbol");
    return name;
}

}  // namespace

void TypingKeymap::ContextDeleter::operator()(xkb_context* c) const { xkb_context_unref(c); }
void TypingKeymap::KeymapDeleter::operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }

std::optional<TypingKeymap> TypingKeymap::from_text(const std::string& text)
{
    TypingKeymap map;
    map._context.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS), ContextDeleter{});
    if (!map._context)
        return std::nullopt;
    map._keymap.reset(xkb_keymap_new_from_string(map._context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
                      KeymapDeleter{});
    if (!map._keymap)
        return std::nullopt;
    map._text = text;
    return map;
}

TypingKeymap TypingKeymap::made_for(const std::u32string& characters)
{
    std::set<uint32_t> keysyms;
    for (char32_t cp : characters) {
        const uint32_t keysym = keysym_for(cp);
        if (keysym != XKB_KEY_NoSymbol && keysym != XKB_KEY_v)
            keysyms.insert(keysym);
    }
    if (keysyms.size() > MAX_CHARACTERS)
        throw std::runtime_error("too many different characters for one keymap");
    // Self-contained (no includes), so that the compositor and we read it alike; one level per
    // key, so that no character needs a modifier.
    std::string codes;
    std::string symbols;
    const auto add = [&](uint32_t keycode, const std::string& sym) {
        const std::string name = "<K" + std::to_string(keycode) + ">";
        codes += "    " + name + " = " + std::to_string(keycode) + ";\n";
        symbols += "    key " + name + " { [ " + sym + " ] };\n";
    };
    add(9, "Control_L");
    add(10, "Shift_L");
    add(11, "v");
    uint32_t keycode = FIRST_CHARACTER_KEYCODE;
    for (uint32_t keysym : keysyms)
        add(keycode++, keysym_name(keysym));
    const std::string mark = std::string("\"") + OWN_KEYMAP_MARK + "\"";
    const std::string text = "xkb_keymap {\n"
                             "xkb_keycodes " + mark + " {\n    minimum = 8;\n    maximum = 255;\n" + codes + "};\n"
                             "xkb_types " + mark + " {\n"
                             "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
                             "};\n"
                             "xkb_compatibility " + mark + " {\n"
                             "    interpret Control_L { action = SetMods(modifiers = Control); };\n"
                             "    interpret Shift_L { action = SetMods(modifiers = Shift); };\n"
                             "};\n"
                             "xkb_symbols " + mark + " {\n" + symbols +
                             "    modifier_map Control { <K9> };\n    modifier_map Shift { <K10> };\n"
                             "};\n"
                             "};\n";
    std::optional<TypingKeymap> map = from_text(text);
    if (!map)
        throw std::runtime_error("xkbcommon refused the keymap made for the text");
    return std::move(*map);
}

std::optional<KeyPress> TypingKeymap::_key_for_keysym(uint32_t keysym) const
{
    // The first layout only, and the lowest level that has the symbol: the fewest modifiers.
    std::optional<KeyPress> best;
    xkb_level_index_t best_level = 0;
    const xkb_keycode_t min = xkb_keymap_min_keycode(_keymap.get());
    const xkb_keycode_t max = xkb_keymap_max_keycode(_keymap.get());
    for (xkb_keycode_t kc = min; kc <= max && kc >= EVDEV_OFFSET; ++kc) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(_keymap.get(), kc, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            if (best && level >= best_level)
                break;
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(_keymap.get(), kc, 0, level, &syms) != 1 || syms[0] != keysym)
                continue;
            xkb_mod_mask_t masks[4];
            const std::size_t n = xkb_keymap_key_get_mods_for_level(_keymap.get(), kc, 0, level, masks, 4);
            if (n == 0)
                continue;
            best = KeyPress{kc - EVDEV_OFFSET, masks[0]};
            best_level = level;
            break;
        }
    }
    return best;
}

std::optional<KeyPress> TypingKeymap::key_for(char32_t cp) const
{
    const uint32_t keysym = keysym_for(cp);
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    return _key_for_keysym(keysym);
}

uint32_t TypingKeymap::_mod_mask(const char* name) const
{
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(_keymap.get(), name);
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
}

std::optional<KeyPress> TypingKeymap::paste_key(bool with_shift) const
{
    std::optional<KeyPress> v = _key_for_keysym(XKB_KEY_v);
    const uint32_t control = _mod_mask(XKB_MOD_NAME_CTRL);
    if (!v || v->mods != 0 || control == 0)
        return std::nullopt;
    v->mods = control | (with_shift ? _mod_mask(XKB_MOD_NAME_SHIFT) : 0);
    return v;
}

}  // namespace talvoro::wayland
