// Every key the settings window's hotkey editor can record is stored under the name that the
// keyboard listener gives the same key, on X11 and on Windows: a table of keys as the editor
// records them, each pressed through the X11 and the Win32 key tables into a hotkey manager.
#include "fake_platform.h"
#include "hotkey.h"
#include "settings_choices.h"
#include "win32/vk_map.h"
#include "x11/keysym_map.h"

#include <gtest/gtest.h>

#include <QKeySequence>

using namespace talvoro;
using talvoro::test::FakePlatform;

namespace {

// One physical key: how the X server and Windows describe it (US layout).
struct PhysicalKey {
    unsigned keycode;
    unsigned long level0, level1;  // X key symbols
    int vk;                        // 0: not the same key on Windows (see the row)
    char32_t character, shifted;   // what Windows maps it to
};

struct Row {
    QKeyCombination recorded;  // as the editor records it
    bool shift_held;           // the user holds Shift although the editor dropped it
    PhysicalKey key;
    const char* combo;         // what is stored
};

const Row ROWS[] = {
    {Qt::CTRL | Qt::Key_Delete, false, {119, 0xffff, 0, 0x2E, 0, 0}, "ctrl+delete"},
    {Qt::CTRL | Qt::Key_Insert, false, {118, 0xff63, 0, 0x2D, 0, 0}, "ctrl+insert"},
    {Qt::CTRL | Qt::Key_PageUp, false, {112, 0xff55, 0, 0x21, 0, 0}, "ctrl+page_up"},
    {Qt::CTRL | Qt::Key_PageDown, false, {117, 0xff56, 0, 0x22, 0, 0}, "ctrl+page_down"},
    {Qt::CTRL | Qt::Key_Home, false, {110, 0xff50, 0, 0x24, 0, 0}, "ctrl+home"},
    {Qt::CTRL | Qt::Key_End, false, {115, 0xff57, 0, 0x23, 0, 0}, "ctrl+end"},
    {Qt::ALT | Qt::Key_Up, false, {111, 0xff52, 0, 0x26, 0, 0}, "alt+up"},
    {Qt::ALT | Qt::Key_Left, false, {113, 0xff51, 0, 0x25, 0, 0}, "alt+left"},
    {Qt::CTRL | Qt::Key_Print, false, {107, 0xff61, 0, 0x2C, 0, 0}, "ctrl+print_screen"},
    {Qt::CTRL | Qt::Key_CapsLock, false, {66, 0xffe5, 0, 0x14, 0, 0}, "ctrl+caps_lock"},
    {Qt::CTRL | Qt::Key_ScrollLock, false, {78, 0xff14, 0, 0x91, 0, 0}, "ctrl+scroll_lock"},
    {Qt::CTRL | Qt::Key_NumLock, false, {77, 0xff7f, 0, 0x90, 0, 0}, "ctrl+num_lock"},
    {Qt::CTRL | Qt::Key_Pause, false, {127, 0xff13, 0, 0x13, 0, 0}, "ctrl+pause"},
    {Qt::CTRL | Qt::Key_Menu, false, {135, 0xff67, 0, 0x5D, 0, 0}, "ctrl+menu"},
    {Qt::CTRL | Qt::Key_Backspace, false, {22, 0xff08, 0, 0x08, 8, 8}, "ctrl+backspace"},
    {Qt::SHIFT | Qt::Key_Escape, false, {9, 0xff1b, 0, 0x1B, 0x1B, 0x1B}, "shift+escape"},
    {Qt::CTRL | Qt::Key_Return, false, {36, 0xff0d, 0, 0x0D, 0x0D, 0x0D}, "ctrl+enter"},
    {Qt::CTRL | Qt::Key_Space, false, {65, 0x20, 0x20, 0x20, U' ', U' '}, "ctrl+space"},
    {Qt::ALT | Qt::Key_Tab, false, {23, 0xff09, 0xfe20, 0x09, 9, 9}, "alt+tab"},
    {Qt::CTRL | Qt::Key_F5, false, {71, 0xffc2, 0xffc2, 0x74, 0, 0}, "ctrl+f5"},
    {Qt::Key_F24, false, {202, 0xffd5, 0xffd5, 0x87, 0, 0}, "f24"},
    {Qt::CTRL | Qt::ALT | Qt::Key_W, false, {25, 0x77, 0x57, 0x57, U'W', U'W'}, "ctrl+alt+w"},
    {Qt::META | Qt::Key_D, false, {40, 0x64, 0x44, 0x44, U'D', U'D'}, "win+d"},
    {Qt::CTRL | Qt::Key_1, false, {10, 0x31, 0x21, 0x31, U'1', U'!'}, "ctrl+1"},
    // Keypad keys: the editor marks them, the listener reports them as the digit or operator.
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_5, false, {84, 0xff9d, 0xffb5, 0x65, 0, 0}, "ctrl+5"},
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Asterisk, false, {63, 0xffaa, 0xffaa, 0x6A, U'*', U'*'}, "ctrl+*"},
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus, false, {86, 0xffab, 0xffab, 0x6B, U'+', U'+'}, "ctrl+plus"},
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Minus, false, {82, 0xffad, 0xffad, 0x6D, U'-', U'-'}, "ctrl+-"},
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Slash, false, {106, 0xffaf, 0xffaf, 0x6F, U'/', U'/'}, "ctrl+/"},
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Period, false, {91, 0xff9f, 0xffae, 0x6E, U'.', U'.'}, "ctrl+."},
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Enter, false, {104, 0xff8d, 0xff8d, 0x0D, 0x0D, 0x0D}, "ctrl+enter"},
    // Keypad 5 without Num Lock: a digit on X11; Windows reports that key as Clear.
    {Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Clear, false, {84, 0xff9d, 0xffb5, 0, 0, 0}, "ctrl+5"},
    // Shifted characters: the editor keeps the character and sometimes drops the Shift.
    {Qt::CTRL | Qt::Key_At, true, {11, 0x32, 0x40, 0x32, U'2', U'@'}, "ctrl+@"},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_At, true, {11, 0x32, 0x40, 0x32, U'2', U'@'}, "ctrl+shift+@"},
    {Qt::CTRL | Qt::Key_Colon, true, {47, 0x3b, 0x3a, 0xBA, U';', U':'}, "ctrl+:"},
    {Qt::CTRL | Qt::ALT | Qt::Key_Plus, true, {21, 0x3d, 0x2b, 0xBB, U'=', U'+'}, "ctrl+alt+plus"},
    // The characters the combo grammar uses itself go by name.
    {Qt::CTRL | Qt::ALT | Qt::Key_Comma, false, {59, 0x2c, 0x3c, 0xBC, U',', U'<'}, "ctrl+alt+comma"},
    {Qt::CTRL | Qt::Key_Semicolon, false, {47, 0x3b, 0x3a, 0xBA, U';', U':'}, "ctrl+;"},
};

// The modifier keys the user holds for `row`, as both systems report the left-hand keys.
std::vector<KeyIdentity> held_modifiers(const Row& row)
{
    std::vector<KeyIdentity> out;
    const auto mods = row.recorded.keyboardModifiers();
    if (mods.testFlag(Qt::ControlModifier))
        out.push_back(KeyIdentity::of_modifier(Modifier::CtrlL, 0xA2));
    if (mods.testFlag(Qt::AltModifier))
        out.push_back(KeyIdentity::of_modifier(Modifier::AltL, 0xA4));
    if (mods.testFlag(Qt::ShiftModifier) || row.shift_held)
        out.push_back(KeyIdentity::of_modifier(Modifier::ShiftL, 0xA0));
    if (mods.testFlag(Qt::MetaModifier))
        out.push_back(KeyIdentity::of_modifier(Modifier::CmdL, 0x5B));
    return out;
}

// Whether the stored combo fires when the modifiers and then `key` are pressed, within `limit`
// (a guard for the firing cases; for the others, a moment for a wrong callback to show up).
bool fires(const QString& combo, const std::vector<KeyIdentity>& modifiers, const KeyIdentity& key,
           std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    FakePlatform platform;
    std::mutex m;
    std::condition_variable cv;
    int fired = 0;
    HotkeyManager manager(combo, [&] {
        std::lock_guard lock(m);
        ++fired;
        cv.notify_all();
    }, {}, platform);
    manager.start();
    for (const KeyIdentity& mod : modifiers)
        platform.last_listener->on_press(mod);
    platform.last_listener->on_press(key);
    std::unique_lock lock(m);
    cv.wait_for(lock, limit, [&] { return fired > 0; });
    return fired > 0;
}

}  // namespace

TEST(HotkeyKeys, EveryRecordableKeyFiresOnX11AndWindows)
{
    for (const Row& row : ROWS) {
        const QKeySequence seq(row.recorded);
        SCOPED_TRACE(seq.toString().toStdString());
        const QString combo = _seq_to_combo(seq);
        EXPECT_EQ(combo, QString::fromLatin1(row.combo));
        EXPECT_EQ(_seq_to_combo(_combo_to_seq(combo)), combo) << "shown and saved again unchanged";

        const std::vector<KeyIdentity> mods = held_modifiers(row);
        const KeyIdentity x11_key = x11::identity_for_key(row.key.keycode, row.key.level0, row.key.level1);
        EXPECT_TRUE(fires(combo, mods, x11_key)) << "X11: " << combo.toStdString();
        if (row.key.vk) {
            const KeyIdentity win_key = win32::identity_for_vk(row.key.vk, row.key.character, row.key.shifted);
            EXPECT_TRUE(fires(combo, mods, win_key)) << "Windows: " << combo.toStdString();
        }
    }
}

TEST(HotkeyKeys, CommaAndPlusAreKeysNotAnyChordOfTheModifiers)
{
    const KeyIdentity ctrl = KeyIdentity::of_modifier(Modifier::CtrlL, 0xA2);
    const KeyIdentity alt = KeyIdentity::of_modifier(Modifier::AltL, 0xA4);
    const KeyIdentity x = x11::identity_for_key(53, 0x78, 0x58);
    for (Qt::Key key : {Qt::Key_Comma, Qt::Key_Plus}) {
        const QString combo = _seq_to_combo(QKeySequence(Qt::CTRL | Qt::ALT | key));
        EXPECT_FALSE(fires(combo, {ctrl, alt}, x, std::chrono::milliseconds(200))) << combo.toStdString();
        EXPECT_EQ(parse_combo(combo).size(), 3u) << combo.toStdString();
    }
    // Combos stored before keep their meaning.
    EXPECT_EQ(parse_combo(QStringLiteral("ctrl+alt++")), (TokenSet{QStringLiteral("ctrl"), QStringLiteral("alt")}));
    // And the names the editor stored before for keys the listener names otherwise now fire.
    const KeyIdentity del = x11::identity_for_key(119, 0xffff, 0);
    EXPECT_TRUE(fires(QStringLiteral("ctrl+del"), {ctrl}, del));
    EXPECT_TRUE(fires(QStringLiteral("ctrl+num+5"), {ctrl}, x11::identity_for_key(84, 0xff9d, 0xffb5)));
}
