#pragma once
// The keyboard mapping that typed text is sent with: the user's own (the seat's, so that the
// window interprets the keys as it does the user's), or one made for the text, which holds
// exactly its characters, for text that the user's mapping cannot type.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace talvoro::wayland {

// Names the keymaps made here, so that the session does not take them for the user's.
inline constexpr const char* OWN_KEYMAP_MARK = "talvoro-typing";

// A key to press, as the compositor numbers it (the evdev code), with the modifiers that must
// be held for it to give its character.
struct KeyPress {
    uint32_t key = 0;
    uint32_t mods = 0;
};

class TypingKeymap {
public:
    // The keymap of `text` (XKB text form), or none when xkbcommon cannot compile it.
    static std::optional<TypingKeymap> from_text(const std::string& text);
    // A keymap that holds Control, Shift, V, and every one of `characters` (at most
    // MAX_CHARACTERS distinct ones, which a caller splits its text into).
    static TypingKeymap made_for(const std::u32string& characters);
    static constexpr std::size_t MAX_CHARACTERS = 240;

    // The key that types `cp` (a line break is Return, a tab is Tab), or none.
    std::optional<KeyPress> key_for(char32_t cp) const;
    // The key of the paste chord's V and the modifiers of Control (and Shift).
    std::optional<KeyPress> paste_key(bool with_shift) const;
    // The text to hand to the compositor.
    const std::string& text() const { return _text; }

private:
    struct ContextDeleter {
        void operator()(xkb_context* c) const;
    };
    struct KeymapDeleter {
        void operator()(xkb_keymap* k) const;
    };
    TypingKeymap() = default;
    std::optional<KeyPress> _key_for_keysym(uint32_t keysym) const;
    uint32_t _mod_mask(const char* name) const;

    std::string _text;
    std::shared_ptr<xkb_context> _context;
    std::shared_ptr<xkb_keymap> _keymap;
};

}  // namespace talvoro::wayland
