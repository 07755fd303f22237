// Which combos may be a hotkey, how every window names them, and what loading a settings file
// does with one that would take a key from the user's typing.
#include "combo.h"
#include "config.h"
#include "display_combo.h"
#include "test_support.h"
#include "user_notice.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace talvoro;
using talvoro::test::read_file;
using talvoro::test::TempAppData;
using talvoro::test::write_file;

TEST(ComboRefusal, KeysThatTypeNeedAModifier)
{
    struct Case {
        const char* combo;
        const char* refused;  // the start of the reason, or "" when the combo is a hotkey
    };
    const Case cases[] = {
        {"enter", "Enter alone would be taken from every program"},
        {"return", "Enter alone"},
        {"esc", "Esc alone"},
        {"w", "W alone"},
        {"tab", "Tab alone"},
        {"space", "Space alone"},
        {"delete", "Delete alone"},
        {"left", "Left alone"},
        {"comma", ", alone"},
        {"shift+a", "Shift+A types a character in every program"},
        {"shift+enter", "Shift+Enter types"},
        {"shift+2", "Shift+2 types"},
        {"shift+@", "Shift+@ types"},
        {"shift+left", "Shift+Left types"},
        {"ctrl+alt", "Ctrl+Alt holds no key besides its modifiers"},
        {"shift", "Shift holds no key"},
        {"ctrl+alt+w", ""},
        {"ctrl+enter", ""},
        {"alt+space", ""},
        {"win+d", ""},
        {"ctrl+@", ""},
        {"f9", ""},
        {"F24", ""},
        {"shift+f9", ""},
        {"pause", ""},
        {"scroll_lock", ""},
        {"media_play_pause", ""},
        {"", ""},    // no hotkey at all takes nothing
        {"+", ""},
        {"f25", "F25 alone"},
        {"f0", "F0 alone"},
        {"f09", "F09 alone"},
    };
    for (const Case& c : cases) {
        const QString why = combo_refusal(QString::fromLatin1(c.combo));
        if (*c.refused)
            EXPECT_TRUE(why.startsWith(QLatin1String(c.refused))) << c.combo << ": " << why.toStdString();
        else
            EXPECT_TRUE(why.isEmpty()) << c.combo << ": " << why.toStdString();
    }
    EXPECT_TRUE(combo_refusal("enter").contains("add Ctrl, Alt or Win")) << "the refusal says what to do";
}

TEST(DisplayCombo, TheNamesUsersKnow)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+alt+w", "Ctrl+Alt+W"},
        {"ctrl+page_up", "Ctrl+PageUp"},
        {"ctrl+page_down", "Ctrl+PageDown"},
        {"ctrl+alt+comma", "Ctrl+Alt+,"},
        {"ctrl+alt+plus", "Ctrl+Alt++"},
        {"win+d", "Win+D"},
        {"meta+d", "Win+D"},
        {"ctrl+win+d", "Win+Ctrl+D"},
        {"w+alt+ctrl", "Ctrl+Alt+W"},
        {"shift+ctrl+f12", "Ctrl+Shift+F12"},
        {"ctrl+print_screen", "Ctrl+PrintScreen"},
        {"ctrl+escape", "Ctrl+Esc"},
        {"ctrl+caps_lock", "Ctrl+CapsLock"},
        {"media_play_pause", "PlayPause"},
        {"ctrl+@", "Ctrl+@"},
        {"ctrl+;", "Ctrl+;"},
        {"ctrl+num+5", "Ctrl+5"},
        {"ctrl+alt++", "Ctrl+Alt"},  // empty parts are no key
        {"Ctrl + Alt + W", "Ctrl+Alt+W"},
        {"", ""},
    };
    for (const auto& [combo, shown] : cases)
        EXPECT_EQ(display_combo(QString::fromLatin1(combo)), QString::fromLatin1(shown)) << combo;
}

namespace {

class HotkeysAtLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_notice_receiver([this](const QString& text) { notices << text; });
    }
    void TearDown() override { set_notice_receiver({}); }
    QString path() const { return appdata.settings_dir() + "/config.json"; }

    TempAppData appdata;
    QStringList notices;
};

}  // namespace

TEST_F(HotkeysAtLoad, UnusableOrEqualCombosGiveWayToTheDefaults)
{
    struct Case {
        const char* file;
        const char* hotkey;
        const char* history;
        std::size_t notices;
        std::vector<const char*> told;  // words the notices hold
    };
    const Case cases[] = {
        {R"({"hotkey": "enter"})", "ctrl+alt+w", "ctrl+alt+v", 1, {"dictation hotkey", "Enter alone", "uses Ctrl+Alt+W"}},
        {R"({"hotkey": "x", "history_hotkey": "shift+h"})", "ctrl+alt+w", "ctrl+alt+v", 2,
         {"dictation hotkey", "X alone", "history hotkey", "Shift+H types"}},
        {R"({"hotkey": "ctrl+alt+d", "history_hotkey": "Ctrl + Alt + D"})", "ctrl+alt+d", "ctrl+alt+v", 1,
         {"history hotkey", "Ctrl+Alt+D is the dictation hotkey too", "uses Ctrl+Alt+V"}},
        // The history default is the dictation combo: no history hotkey then.
        {R"({"hotkey": "ctrl+alt+v", "history_hotkey": "alt+v+ctrl"})", "ctrl+alt+v", "", 1,
         {"history hotkey", "no history hotkey"}},
        {R"({"hotkey": "ctrl+alt+v"})", "ctrl+alt+v", "", 1, {"history hotkey"}},
        // The dictation default is the history combo: the history hotkey gives way.
        {R"({"hotkey": "escape", "history_hotkey": "ctrl+alt+w"})", "ctrl+alt+w", "ctrl+alt+v", 2,
         {"dictation hotkey", "Esc alone", "Ctrl+Alt+W is the dictation hotkey too"}},
        {R"({"hotkey": "f9", "history_hotkey": ""})", "f9", "", 0, {}},
        {R"({"hotkey": "shift+f9", "history_hotkey": null})", "shift+f9", nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        notices.clear();
        write_file(path(), c.file);
        Config config;
        EXPECT_EQ(config.get("hotkey"), Json(c.hotkey));
        EXPECT_EQ(config.get("history_hotkey"), c.history ? Json(c.history) : Json());
        const QString all = notices.join(" | ");
        EXPECT_EQ(static_cast<std::size_t>(notices.size()), c.notices) << all.toStdString();
        for (const char* words : c.told)
            EXPECT_TRUE(all.contains(QLatin1String(words))) << words << " in " << all.toStdString();
        EXPECT_EQ(read_file(path()), QByteArray(c.file)) << "the file stays as written until a save";
    }
}
