// The Wayland backend's rules, checked without a compositor: which backend a session gets and
// why, which protocols the user has told it to leave unused, and the keymaps it types with (the
// user's own, compiled from the system's layouts as a compositor would, and one made for a text).
#include "session_choice.h"
#include "test_support.h"
#include "wayland/typing_keymap.h"
#include "wayland/wayland_session.h"
#include "layout_keymap.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace talvoro;
using talvoro::wayland::KeyPress;
using talvoro::wayland::TypingKeymap;

namespace {

TEST(SessionChoice, TheSessionOrTheUsersSettingPicksTheBackend)
{
    struct Case {
        std::map<std::string, std::string> env;
        Backend backend;
        const char* said;
    };
    const Case cases[] = {
        {{{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, Backend::Wayland, "(WAYLAND_DISPLAY=wayland-1)"},
        {{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, Backend::Wayland, "(XDG_SESSION_TYPE=wayland)"},
        {{{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, Backend::X11, "an X11 session"},
        {{}, Backend::X11, "an X11 session"},
        // The user's choice wins over the session either way; an unknown one is not a choice.
        {{{"WAYLAND_DISPLAY", "wayland-1"}, {"TALVORO_BACKEND", "x11"}}, Backend::X11, "as TALVORO_BACKEND asks"},
        {{{"TALVORO_BACKEND", "wayland"}}, Backend::Wayland, "as TALVORO_BACKEND asks"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"TALVORO_BACKEND", "X11!"}}, Backend::Wayland, "(WAYLAND_DISPLAY=wayland-0)"},
    };
    for (const Case& c : cases) {
        const SessionChoice choice = choose_backend([&](const char* name) {
            const auto found = c.env.find(name);
            return found == c.env.end() ? std::string() : found->second;
        });
        SCOPED_TRACE(choice.why);
        EXPECT_EQ(choice.backend, c.backend);
        EXPECT_NE(choice.why.find(c.said), std::string::npos);
    }
}

TEST(WaylandSkipped, NamesOnlyTheProtocolsListed)
{
    struct Case {
        std::optional<QByteArray> value;
        bool data_control;
        bool virtual_keyboard;
    };
    const Case cases[] = {
        {std::nullopt, false, false},
        {"virtual-keyboard", false, true},
        {"data-control,virtual-keyboard", true, true},
        {"data-controls,keyboard", false, false},
        {",data-control,", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)").toStdString());
        const test::ScopedEnv env("TALVORO_WAYLAND_SKIP", c.value);
        const wayland::Skipped s = wayland::Skipped::from_environment();
        EXPECT_EQ(s.data_control, c.data_control);
        EXPECT_EQ(s.virtual_keyboard, c.virtual_keyboard);
    }
}

constexpr uint32_t SHIFT = 1u << 0;  // the real modifiers' places in every keymap
constexpr uint32_t CONTROL = 1u << 2;

TEST(TypingKeymap, TheUsersLayoutTypesItsCharactersWithTheirModifiers)
{
    const std::string german = test::layout_keymap("de");
    ASSERT_FALSE(german.empty()) << "the system's keyboard layouts (xkb-data) are missing";
    const std::optional<TypingKeymap> map = TypingKeymap::from_text(german);
    ASSERT_TRUE(map);
    struct Case {
        char32_t cp;
        uint32_t key;  // evdev code; 0: only that it has one
        std::optional<uint32_t> mods;  // none: not on this layout
    };
    const Case cases[] = {
        {U'z', 21, 0},          // where Y is on a US keyboard
        {U'Z', 21, SHIFT},
        {U'\u00df', 12, 0},     // ß
        {U'\n', 28, 0},         // Return
        {U'\t', 15, 0},
        {U'\u0436', 0, std::nullopt},  // Cyrillic zhe
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.cp));
        const std::optional<KeyPress> press = map->key_for(c.cp);
        ASSERT_EQ(press.has_value(), c.mods.has_value());
        if (!press)
            continue;
        EXPECT_EQ(press->mods, *c.mods);
        if (c.key)
            EXPECT_EQ(press->key, c.key);
    }
    // @ is AltGr+Q there: a modifier beyond Shift and Control, on the Q key.
    const std::optional<KeyPress> at = map->key_for(U'@');
    ASSERT_TRUE(at);
    EXPECT_EQ(at->key, 16u);
    EXPECT_NE(at->mods & ~(SHIFT | CONTROL), 0u);
    for (const bool shift : {false, true}) {
        const std::optional<KeyPress> paste = map->paste_key(shift);
        ASSERT_TRUE(paste);
        EXPECT_EQ(paste->key, 47u);  // V
        EXPECT_EQ(paste->mods, CONTROL | (shift ? SHIFT : 0));
    }
    // A layout without a Latin V has no paste chord of its own.
    const std::optional<TypingKeymap> russian = TypingKeymap::from_text(test::layout_keymap("ru"));
    ASSERT_TRUE(russian);
    EXPECT_FALSE(russian->paste_key(false));
}

TEST(TypingKeymap, OneMadeForATextTypesEachOfItsCharactersWithoutModifiers)
{
    const std::u32string text = U"Grüß \u0436\U0001F600\n\tv";
    const TypingKeymap map = TypingKeymap::made_for(text);
    EXPECT_NE(map.text().find(wayland::OWN_KEYMAP_MARK), std::string::npos);
    std::map<uint32_t, char32_t> keys;
    for (char32_t cp : text) {
        SCOPED_TRACE(static_cast<unsigned>(cp));
        const std::optional<KeyPress> press = map.key_for(cp);
        ASSERT_TRUE(press);
        EXPECT_EQ(press->mods, 0u);
        // One key per character: no two characters share a key.
        const auto [it, fresh] = keys.emplace(press->key, cp);
        EXPECT_TRUE(fresh || it->second == cp);
    }
    EXPECT_FALSE(map.key_for(U'x'));
    const std::optional<KeyPress> paste = map.paste_key(true);
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->mods, CONTROL | SHIFT);
    EXPECT_EQ(paste->key, map.key_for(U'v')->key);

    // The most a keymap holds, and one more.
    std::u32string many;
    for (char32_t cp = 0x4E00; many.size() < TypingKeymap::MAX_CHARACTERS; ++cp)
        many += cp;
    EXPECT_TRUE(TypingKeymap::made_for(many).key_for(many.back()));
    EXPECT_THROW(TypingKeymap::made_for(many + U'\u9FA0'), std::runtime_error);
}

}  // namespace
