// The key mappings of the backends, checked without a display: X key symbols and Windows
// virtual-key codes become the same identities and so the same hotkey tokens; the null backend
// refuses clearly; and what the clipboard holder is handed comes through whole.
#include "hotkey.h"
#include "platform.h"
#include "test_support.h"
#include "win32/vk_map.h"
#include "x11/keysym_map.h"
#include "x11/x11_clipboard_holder.h"
#include "x11/terminal_class.h"

#include <gtest/gtest.h>

// Symbol values only (plain numbers); no Xlib header, whose macros clash with GoogleTest.
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <cstdlib>

using namespace talvoro;
using KeySym = x11::KeySymbol;
constexpr KeySym NoSymbol = 0;

namespace {

std::string token_of(const KeyIdentity& k)
{
    const auto t = _token(k);
    return t ? t->toStdString() : "(none)";
}

}  // namespace

TEST(X11KeyMap, KeySymbolsGiveTheTokensOfTheWindowsHook)
{
    struct Case {
        unsigned keycode;
        KeySym l0, l1;
        const char* token;
        int vk;  // -1: none
    };
    const Case cases[] = {
        {37, XK_Control_L, NoSymbol, "ctrl", 0xA2},
        {105, XK_Control_R, NoSymbol, "ctrl", 0xA3},
        {64, XK_Alt_L, XK_Meta_L, "alt", 0xA4},
        {108, XK_Alt_R, XK_Meta_R, "alt", 0xA5},
        {92, XK_ISO_Level3_Shift, NoSymbol, "altgr", 0xA5},  // AltGr types characters: no Alt
        {203, XK_Mode_switch, NoSymbol, "altgr", 0xA5},
        {50, XK_Shift_L, NoSymbol, "shift", 0xA0},
        {62, XK_Shift_R, NoSymbol, "shift", 0xA1},
        {133, XK_Super_L, NoSymbol, "win", 0x5B},
        {134, XK_Super_R, NoSymbol, "win", 0x5C},
        {9, XK_Escape, NoSymbol, "escape", 0x1B},
        {36, XK_Return, NoSymbol, "enter", 0x0D},
        {104, XK_KP_Enter, NoSymbol, "enter", 0x0D},
        {65, XK_space, NoSymbol, "space", 0x20},
        {23, XK_Tab, XK_ISO_Left_Tab, "tab", 0x09},
        {67, XK_F1, NoSymbol, "f1", 0x70},
        {202, XK_F24, NoSymbol, "f24", 0x87},
        {25, XK_w, XK_W, "w", 'W'},
        {25, XK_W, XK_W, "w", 'W'},  // a layout with capitals on the first level
        {19, XK_0, XK_parenright, "0", '0'},
        {84, XK_KP_Begin, XK_KP_5, "5", 0x65},  // keypad 5, NumLock off
        {84, XK_KP_5, XK_KP_Begin, "5", 0x65},
        {90, XK_KP_Insert, XK_KP_0, "0", 0x60},
        {86, XK_KP_Add, XK_KP_Add, "plus", 0x6B},  // "+" joins a combo's keys
        {47, XK_semicolon, XK_colon, ";", 0xBA},
        {110, XK_Home, NoSymbol, "home", 0x24},
        {111, XK_Up, NoSymbol, "up", 0x26},
        {112, XK_Prior, NoSymbol, "page_up", 0x21},
        {121, XF86XK_AudioMute, NoSymbol, "media_volume_mute", 0xAD},
        // Non-Latin layouts: the key keeps the code of its position and reports its character.
        {25, XK_Cyrillic_tse, XK_Cyrillic_TSE, "w", 'W'},
        {10, XK_ampersand, XK_1, "1", '1'},  // French top row
        {47, XK_eacute, XK_Eacute, "\xC3\xA9", -1},
        {220, XK_ssharp, NoSymbol, "\xC3\x9F", -1},
        {248, NoSymbol, NoSymbol, "(none)", -1},
        {150, XF86XK_Sleep, NoSymbol, "xf86sleep", -1},
    };
    for (const Case& c : cases) {
        const KeyIdentity k = x11::identity_for_key(c.keycode, c.l0, c.l1);
        EXPECT_EQ(token_of(k), c.token) << "keysym 0x" << std::hex << c.l0;
        EXPECT_EQ(k.vk.value_or(-1), c.vk) << "keysym 0x" << std::hex << c.l0;
    }
}

TEST(X11KeyMap, ModifierCodesCountForTheGenericCodeToo)
{
    EXPECT_EQ(x11::vks_of(x11::identity_for_key(37, XK_Control_L, NoSymbol)), (std::vector<int>{0xA2, 17}));
    EXPECT_EQ(x11::vks_of(x11::identity_for_key(92, XK_ISO_Level3_Shift, NoSymbol)), (std::vector<int>{0xA5, 18}));
    EXPECT_EQ(x11::vks_of(x11::identity_for_key(133, XK_Super_L, NoSymbol)), (std::vector<int>{91}));
    EXPECT_EQ(x11::vks_of(x11::identity_for_key(25, XK_w, XK_W)), (std::vector<int>{87}));
    EXPECT_TRUE(x11::vks_of(x11::identity_for_key(47, XK_eacute, NoSymbol)).empty());
}

TEST(X11KeyMap, CodesToPressAndCharactersToType)
{
    EXPECT_EQ(x11::keysym_for_vk(17), std::optional<KeySym>(XK_Control_L));
    EXPECT_EQ(x11::keysym_for_vk(0x56), std::optional<KeySym>(XK_v));
    EXPECT_EQ(x11::keysym_for_vk(13), std::optional<KeySym>(XK_Return));
    EXPECT_EQ(x11::keysym_for_vk(0x70), std::optional<KeySym>(XK_F1));
    EXPECT_EQ(x11::keysym_for_vk(0xE5), std::nullopt);
    EXPECT_EQ(x11::keycode_for_vk_position(0x56), std::optional<unsigned>(55));
    EXPECT_EQ(x11::keysym_for_code_point(U'a'), static_cast<KeySym>(XK_a));
    EXPECT_EQ(x11::keysym_for_code_point(U'\u00e9'), static_cast<KeySym>(XK_eacute));
    EXPECT_EQ(x11::keysym_for_code_point(U'\u2713'), static_cast<KeySym>(0xaf3));  // the legacy "checkmark"
    EXPECT_EQ(x11::keysym_for_code_point(U'\u65e5'), static_cast<KeySym>(0x10065e5));    // Unicode symbol
    EXPECT_EQ(x11::keysym_text(XK_EuroSign), "\xE2\x82\xAC");
    EXPECT_EQ(x11::keysym_text(XK_Return), "");
}

TEST(X11TerminalClass, TerminalsAreKnownByEitherPartOfTheirClass)
{
    struct Case {
        const char* instance;
        const char* class_name;
        bool terminal;
    };
    const Case cases[] = {
        // what the terminals set, across versions
        {"xterm", "XTerm", true},
        {"uxterm", "UXTerm", true},
        {"gnome-terminal-server", "Gnome-terminal-server", true},
        {"gnome-terminal", "Gnome-terminal", true},
        {"gnome-terminal-server", "org.gnome.Terminal", true},
        {"konsole", "konsole", true},
        {"konsole", "org.kde.konsole", true},
        {"xfce4-terminal", "Xfce4-terminal", true},
        {"Alacritty", "Alacritty", true},
        {"alacritty", "Alacritty", true},
        {"kitty", "kitty", true},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true},
        {"wezterm-gui", "wezterm-gui", true},
        {"tilix", "Tilix", true},
        {"com.gexperts.Tilix", "com.gexperts.Tilix", true},
        {"terminator", "Terminator", true},
        {"urxvt", "URxvt", true},
        {"rxvt-unicode", "URxvt", true},
        {"st-256color", "st-256color", true},
        {"st", "St", true},
        // one part is enough: a renamed instance (xterm -name, kitty --name) keeps the class
        {"scratchpad", "kitty", true},
        {"dropdown", "XTerm", true},
        {"XTERM", "", true},
        // not terminals, however close the name
        {"Navigator", "firefox", false},
        {"gedit", "Gedit", false},
        {"stellarium", "Stellarium", false},
        {"steam", "Steam", false},
        {"xterminal-notes", "Notes", false},
        {"kitty-editor", "Kitty-editor", false},
        {"gnome-terminal-preferences", "Gnome-terminal-preferences", false},
        {"org.gnome.TextEditor", "org.gnome.TextEditor", false},
        {" xterm", "xterm ", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11::is_terminal_class(c.instance, c.class_name), c.terminal)
            << '"' << c.instance << "\" / \"" << c.class_name << '"';
}

TEST(Win32KeyMap, VirtualKeysGiveTheSameTokens)
{
    struct Case {
        int vk;
        char32_t ch;
        const char* token;
    };
    const Case cases[] = {
        {0x10, 0, "shift"}, {0xA0, 0, "shift"}, {0xA1, 0, "shift"}, {0x11, 0, "ctrl"}, {0xA2, 0, "ctrl"},
        {0xA3, 0, "ctrl"}, {0x12, 0, "alt"}, {0xA4, 0, "alt"}, {0xA5, 0, "alt"}, {0x5B, 0, "win"},
        {0x5C, 0, "win"}, {0x1B, 0, "escape"}, {0x0D, 0x0D, "enter"}, {0x20, U' ', "space"}, {0x09, 0x09, "tab"},
        {0x70, 0, "f1"}, {0x87, 0, "f24"}, {0x24, 0, "home"}, {0x26, 0, "up"}, {0x57, U'W', "w"},
        {0x30, U'0', "0"}, {0x65, U'5', "5"}, {0xBA, U';', ";"}, {0xC0, U'\u00f6', "\xC3\xB6"}, {0xE5, 0, "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(token_of(win32::identity_for_vk(c.vk, c.ch)), c.token) << "vk 0x" << std::hex << c.vk;
}

TEST(NullPlatform, RefusesClearlyAndStaysSilent)
{
    const auto p = make_null_platform();
    EXPECT_STREQ(p->name(), "null");
    EXPECT_FALSE(p->has_keyboard());
    EXPECT_EQ(p->key_state()->is_down(17), std::nullopt);
    EXPECT_THROW(p->synthesizer()->type_text("x"), std::runtime_error);
    EXPECT_THROW(p->synthesizer()->press_key(17), std::runtime_error);
    EXPECT_EQ(p->synthesizer()->paste_chord(), PasteChord::CtrlV);
    EXPECT_THROW(p->clipboard()->read(), std::runtime_error);
    EXPECT_THROW(p->clipboard()->write("x"), std::runtime_error);
    EXPECT_NO_THROW(p->beeper()->beep(880, 90));
    auto listener = p->make_keyboard_listener([](const KeyIdentity&) { return false; },
                                             [](const KeyIdentity&) { return false; });
    EXPECT_NO_THROW(listener->start());
    listener->stop();
    try {
        p->synthesizer()->type_text("x");
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("no display"), std::string::npos) << e.what();
    }
}

TEST(NullPlatform, IsChosenWhenNoDisplayAnswers)
{
    // Nor a Wayland compositor: the session the tests run in may have one.
    const test::ScopedEnv no_compositor("WAYLAND_DISPLAY", std::nullopt);
    const test::ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    setenv("DISPLAY", ":4093", 1);  // no server there
    EXPECT_STREQ(make_platform()->name(), "null");
    unsetenv("DISPLAY");
    EXPECT_STREQ(make_platform()->name(), "null");
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
}

TEST(X11ClipboardHolder, ContentsComeThroughWholeAndDamagedOnesAreRefused)
{
    const ClipboardContents contents = {
        {"image/png", "image/png", 8, std::string("\x89PNG\0\r\n:12:", 11)},
        {"UTF8_STRING", "UTF8_STRING", 8, "Gr\xC3\xBC\xC3\x9F" "e 3:abc"},
        {"TIMESTAMPS", "INTEGER", 32, std::string(2 * sizeof(long), '\x01')},
        {"empty", "UTF8_STRING", 8, ""},
    };
    const std::string packed = x11::pack_contents(contents);
    const auto back = x11::unpack_contents(packed);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ((*back)[i].name, contents[i].name);
        EXPECT_EQ((*back)[i].type, contents[i].type);
        EXPECT_EQ((*back)[i].unit, contents[i].unit);
        EXPECT_EQ((*back)[i].data, contents[i].data);
    }
    for (const std::string& damaged :
         {packed.substr(0, packed.size() - 1), packed + "3:abc", std::string("9:image/png"), std::string("x:a"),
          x11::pack_contents({{"a", "b", 8, "c"}}).replace(8, 1, "7")}) {
        EXPECT_FALSE(x11::unpack_contents(damaged).has_value()) << damaged;
    }
}
