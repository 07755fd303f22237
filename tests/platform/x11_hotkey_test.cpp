// The hotkey on a real X server, with real clients around it: a focused window of the test's
// own that logs every key it receives, another client's keyboard grab, quick synthetic chords,
// and the program's own synthetic keys.
#include "call_log.h"
#include "hotkey.h"
#include "output.h"
#include "platform.h"
#include "x11_grab.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

constexpr unsigned long KEYSYM_W = 0x77;
constexpr unsigned long KEYSYM_UPPER_W = 0x57;
constexpr unsigned long KEYSYM_X = 0x78;

void xdotool(const std::string& args)
{
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

using Calls = test::CallLog;
using Log = std::vector<std::string>;

std::size_t count_keysym(const std::vector<test::KeyEventRecord>& events, std::initializer_list<unsigned long> syms)
{
    std::size_t n = 0;
    for (const auto& e : events)
        for (unsigned long s : syms)
            n += e.keysym == s ? 1 : 0;
    return n;
}

class X11Hotkey : public test::X11PlatformTest {};

}  // namespace

TEST_F(X11Hotkey, AHeldPushToTalkChordNeverReachesTheFocusedWindow)
{
    test::TargetWindow target;
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), calls.record("D"), *platform);
    manager.start();

    // Held for 2 s, well past the auto-repeat delay, and let go as people do: the modifiers
    // first, the letter last.
    xdotool("keydown ctrl keydown alt keydown w");
    EXPECT_EQ(calls.wait(1), (Log{"A"}));
    std::this_thread::sleep_for(2s);
    xdotool("keyup alt keyup ctrl");
    EXPECT_EQ(calls.wait(2), (Log{"A", "D"}));
    xdotool("keyup w");

    // Every other key still reaches the window; the last one is the sentinel that all came.
    xdotool("key ctrl+alt+x");
    xdotool("key w");
    std::vector<test::KeyEventRecord> seen;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        seen = target.events();
        if (count_keysym(seen, {KEYSYM_W, KEYSYM_UPPER_W}) >= 2)
            break;
        std::this_thread::sleep_for(20ms);
    }
    // The plain w at the end: its press and release, and no other w before it.
    EXPECT_EQ(count_keysym(seen, {KEYSYM_W, KEYSYM_UPPER_W}), 2u) << "the hotkey's w reached the window";
    EXPECT_EQ(count_keysym(seen, {KEYSYM_X}), 2u) << "ctrl+alt+x must still reach the window";
    EXPECT_EQ(target.text(), "w");
    manager.stop();
}

TEST_F(X11Hotkey, AToggleChordNeverReachesTheFocusedWindow)
{
    test::TargetWindow target;
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), {}, *platform);
    manager.start();
    for (int i = 0; i < 3; ++i)
        xdotool("key ctrl+alt+w");
    EXPECT_EQ(calls.wait(3), (Log{"A", "A", "A"}));
    // With Caps Lock and Num Lock on as well.
    xdotool("key Caps_Lock key Num_Lock key ctrl+alt+w key Caps_Lock key Num_Lock");
    EXPECT_EQ(calls.wait(4), (Log{"A", "A", "A", "A"}));
    xdotool("key x");
    target.wait_text_size(1);
    EXPECT_EQ(count_keysym(target.events(), {KEYSYM_W, KEYSYM_UPPER_W}), 0u);
    EXPECT_EQ(target.text(), "x");
    manager.stop();
}

TEST_F(X11Hotkey, AChordOfAShiftedCharacterIsKeptFromTheFocusedWindow)
{
    // Ctrl+@ is held as Ctrl, Shift and the 2 key on a US keyboard, Ctrl+: as Ctrl, Shift and ;.
    struct Case {
        const char* combo;
        const char* keys;
        std::initializer_list<unsigned long> keysyms;  // what the window must not get
    };
    const Case cases[] = {
        {"ctrl+@", "ctrl+at", {0x40, 0x32}},
        {"ctrl+:", "ctrl+colon", {0x3a, 0x3b}},
        {"ctrl+shift+@", "ctrl+shift+2", {0x40, 0x32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.combo);
        test::TargetWindow target;
        Calls calls;
        HotkeyManager manager(QString::fromLatin1(c.combo), calls.record("A"), {}, *platform);
        manager.start();
        xdotool(std::string("key ") + c.keys);
        EXPECT_EQ(calls.wait(1), (Log{"A"}));
        xdotool("key x");
        target.wait_text_size(1);
        EXPECT_EQ(count_keysym(target.events(), c.keysyms), 0u) << "the chord's key reached the window";
        EXPECT_EQ(target.text(), "x");
        manager.stop();
    }
}

TEST_F(X11Hotkey, WorksWhileAnotherClientGrabsTheKeyboard)
{
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), calls.record("D"), *platform);
    manager.start();
    {
        test::KeyboardGrab grab;  // a popup menu's or a virtual machine's grab
        xdotool("keydown ctrl keydown alt keydown w");
        EXPECT_EQ(calls.wait(1), (Log{"A"}));
        xdotool("keyup w keyup alt keyup ctrl");
        EXPECT_EQ(calls.wait(2), (Log{"A", "D"}));
    }
    xdotool("key ctrl+alt+w");
    EXPECT_EQ(calls.wait(4), (Log{"A", "D", "A", "D"}));
    manager.stop();
}

TEST_F(X11Hotkey, QuickChordsAreNeverLost)
{
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), calls.record("D"), *platform);
    manager.start();
    constexpr int TAPS = 20;
    for (int i = 0; i < TAPS; ++i)
        xdotool("key --delay 0 ctrl+alt+w");
    Log want;
    for (int i = 0; i < TAPS; ++i) {
        want.push_back("A");
        want.push_back("D");
    }
    EXPECT_EQ(calls.wait(want.size()), want);
    manager.stop();
}

TEST_F(X11Hotkey, OwnSyntheticKeysAreNotTheUsersButOtherProgramsAre)
{
    Calls calls;
    HotkeyManager history(QStringLiteral("ctrl+alt+v"), calls.record("A"), {}, *platform);
    history.start();
    auto kb = platform->synthesizer();
    xdotool("keydown ctrl keydown alt");
    // The program's own V while the user holds Ctrl+Alt: not the history hotkey.
    kb->press_key(0x56);
    kb->release_key(0x56);
    kb->type_text("vv");
    // Another program's synthetic V (a macro pad, an automation tool) is.
    xdotool("key v");
    EXPECT_EQ(calls.wait(1), (Log{"A"}));
    xdotool("keyup alt keyup ctrl");
    xdotool("key ctrl+alt+v");
    EXPECT_EQ(calls.wait(2), (Log{"A", "A"}));
    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.log.size(), 2u);
    history.stop();
}

TEST_F(X11Hotkey, TypedTextWaitsForTheHotkeysLetterToBeLetGo)
{
    test::TargetWindow target;
    // Ctrl and Alt let go first, W 150 ms later, while the text is ready to be typed.
    xdotool("keydown ctrl keydown alt keydown w keyup alt keyup ctrl");
    OutputFacilities out{platform->synthesizer(), platform->clipboard(), platform->key_state(),
                         [] { return std::vector<int>{17, 18, 0x57}; }};
    auto typing = std::async(std::launch::async, [&] { deliver(out, QStringLiteral("new password"), "type"); });
    std::this_thread::sleep_for(150ms);
    xdotool("keyup w");
    typing.get();
    EXPECT_EQ(target.wait_text_size(13), "new password ");
}
