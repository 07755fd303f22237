// Dictations into a window that logs every key it receives, the hotkey held as people hold it:
// Ctrl and Alt go down first, W last, and Ctrl and Alt are let go before W. The window must get
// none of the hotkey's keys (no W, no repeat of it) and exactly the dictated texts. A hotkey of
// Enter in the settings file leaves Return to the window; a layout that types a character with
// the hotkey's chord is told of at start-up.
// TALVORO_E2E_HOTKEY_REPEATS sets the number of dictations per record mode (3 unless set).
#include "dictation_fixture.h"

#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>

using namespace talvoro::e2e;

namespace {

int repeats()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("TALVORO_E2E_HOTKEY_REPEATS", &ok);
    return ok && n > 0 ? n : 3;
}

struct Mode {
    const char* name;
    bool push_to_talk;
    const char* model;  // its parrot's sentence is the transcript
    const char* output;
    const QString& sentence;
};

const Mode MODES[] = {
    {"PushToTalkTyping", true, "base.en", "type", TYPED_SENTENCE},
    {"TogglePasting", false, "tiny.en", "paste", SENTENCE},
};

class HotkeyHeld : public Dictation, public ::testing::WithParamInterface<Mode> {
protected:
    void down() { xdotool({"keydown", "ctrl", "keydown", "alt", "keydown", "w"}); }
    // The modifiers first, the letter a moment later.
    void up()
    {
        xdotool({"keyup", "alt", "keyup", "ctrl"});
        QThread::msleep(150);
        xdotool({"keyup", "w"});
    }
    void tap()
    {
        down();
        QThread::msleep(100);
        up();
    }
};

}  // namespace

TEST_P(HotkeyHeld, TheWindowGetsTheTextsAndNoneOfTheHotkeysKeys)
{
    const Mode& mode = GetParam();
    write_config({{"model", mode.model},
                  {"record_mode", mode.push_to_talk ? "push_to_talk" : "toggle"},
                  {"output_mode", mode.output}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    const int n = repeats();
    int delivered = 0;
    for (int i = 0; i < n; ++i) {
        target->focus();
        const int from = static_cast<int>(app.tooltips().size());
        mode.push_to_talk ? down() : tap();
        const int rec = app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Recording..."); }, from, 20);
        ASSERT_GE(rec, 0) << "dictation " << i << ": the hotkey did not start a recording";
        desk()->pulse->play(desk()->short_speech);
        if (mode.push_to_talk)
            QThread::msleep(800);  // held on, past the keyboard's auto-repeat delay
        mode.push_to_talk ? up() : tap();
        const int done = app.wait_tooltip(
            [](const QString& t) { return starts(t, "Talvoro - Ready") || starts(t, "Talvoro - Error"); }, rec + 1, 240);
        ASSERT_GE(done, 0) << "dictation " << i << " did not end";
        const QString info = second_line(app.tooltips()[static_cast<std::size_t>(done)]);
        EXPECT_EQ(info, "Inserted: " + first_code_points(mode.sentence, 80)) << "dictation " << i;
        delivered += info.startsWith(QLatin1String("Inserted: ")) ? 1 : 0;
    }
    const QString all = QString(mode.sentence + " ").repeated(n);
    QString got;
    EXPECT_TRUE(eventually([&] { return (got = target->text()) == all; }, 60)) << got.toStdString();
    const QStringList keys = target->key_log();
    const auto hotkey_keys = std::count_if(keys.begin(), keys.end(), [](const QString& k) {
        return k == QLatin1String("press W") || k == QLatin1String("release W");
    });
    EXPECT_EQ(hotkey_keys, 0) << keys.join(", ").toStdString();
    // The log hears keys: the typed text's, or the paste's V.
    EXPECT_TRUE(keys.contains(QStringLiteral("press H")) || keys.contains(QStringLiteral("press V")))
        << "the window's key log: " << keys.join(", ").toStdString();
    std::cout << "[ note ] " << mode.name << ": " << delivered << " of " << n << " dictations inserted, the window got "
              << hotkey_keys << " of the hotkey's key events and " << (got == all ? "exactly" : "NOT exactly")
              << " the transcripts\n";
}

INSTANTIATE_TEST_SUITE_P(E2E, HotkeyHeld, ::testing::ValuesIn(MODES),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// A hotkey that would take a key from every program, written into config.json by hand, is not
// used: Return reaches the focused window as a line break, the start-up says why, and the
// default hotkey works instead.
TEST_F(Dictation, AnEnterHotkeyInTheSettingsLeavesReturnToTheFocusedWindow)
{
    write_config({{"model", "tiny.en"}, {"hotkey", "enter"}, {"output_mode", "paste"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(app.wait_line(QStringLiteral("[balloon] "),
                            [](const QString& t) { return t.contains("dictation hotkey") && t.contains("Enter alone"); },
                            0, 20),
              0)
        << "the start-up tells why the hotkey is not used";
    target->focus();
    const int from = static_cast<int>(app.tooltips().size());
    xdotool({"type", "--delay", "40", "ab"});
    xdotool({"key", "Return"});
    xdotool({"type", "--delay", "40", "cd"});
    xdotool({"key", "KP_Enter"});
    xdotool({"type", "--delay", "40", "ef"});
    QString got;
    EXPECT_TRUE(eventually([&] { return (got = target->text()) == "ab\ncd\nef"; }, 20)) << got.toStdString();
    const std::vector<QString> tips = app.tooltips();
    EXPECT_TRUE(std::none_of(tips.begin() + from, tips.end(),
                             [](const QString& t) { return starts(t, "Talvoro - Recording..."); }))
        << "Return started a recording";
    // The default hotkey stands in for it.
    const Outcome out = dictate(false, desk()->short_speech);
    EXPECT_TRUE(out.info.startsWith("Inserted: ")) << out.info.toStdString();
    EXPECT_TRUE(talvoro::test::read_file(settings + "/config.json").contains("\"enter\"")) << "the file stays as written";
}

// On a keyboard layout that types | with Ctrl+Alt+W, the start-up tells the user that the default
// hotkey takes that character, and which chord types nothing.
TEST_F(Dictation, AHotkeyThatTheKeyboardLayoutTypesIsToldOfAtStartUp)
{
    struct UsLayoutAfter {
        ~UsLayoutAfter() { EXPECT_EQ(std::system("setxkbmap -layout us"), 0); }
    } restore;
    const QString keymap = support_dir() + "/ctrl_alt_bar.xkb";
    ASSERT_EQ(std::system(("xkbcomp -w0 '" + keymap.toStdString() + "' \"$DISPLAY\"").c_str()), 0);
    write_config({{"model", "tiny.en"}});
    start();
    const int i = app.wait_line(QStringLiteral("[balloon] "),
                                [](const QString& t) { return t.startsWith("The dictation hotkey: "); }, 0, 30);
    ASSERT_GE(i, 0) << "no start-up notice of the layout";
    const QString told = app.lines(QStringLiteral("[balloon] "))[static_cast<std::size_t>(i)];
    EXPECT_EQ(told, QString::fromUtf8("The dictation hotkey: Ctrl+Alt+W types \u201c|\u201d on this keyboard layout, so "
                                      "the hotkey takes that character when it is typed with Ctrl and Alt (AltGr "
                                      "still types it). Ctrl+Alt+D types nothing there. Choose another in Settings."));
}
