// The hotkey manager decides from the key events, in order: a quick chord whose releases are
// already on their way still fires, and a listener that can keep events from the focused window
// is told which ones are the hotkey's own.
#include "call_log.h"
#include "fake_platform.h"
#include "hotkey.h"

#include <gtest/gtest.h>


using namespace talvoro;
using talvoro::test::FakePlatform;

namespace {

const KeyIdentity CTRL = KeyIdentity::of_modifier(Modifier::CtrlL, 0xA2);
const KeyIdentity ALT = KeyIdentity::of_modifier(Modifier::AltL, 0xA4);
const KeyIdentity SHIFT = KeyIdentity::of_modifier(Modifier::ShiftL, 0xA0);
const KeyIdentity W = KeyIdentity::of_character(0x57, "w");
const KeyIdentity X = KeyIdentity::of_character(0x58, "x");

struct Rig {
    FakePlatform platform;
    test::CallLog calls;
    std::unique_ptr<HotkeyManager> manager;

    explicit Rig(const char* combo)
    {
        manager = std::make_unique<HotkeyManager>(QString::fromUtf8(combo), calls.record("A"), calls.record("D"),
                                                  platform);
        manager->start();
    }
    std::vector<std::string> wait(std::size_t n) { return calls.wait(n); }
    bool press(const KeyIdentity& k) { return platform.last_listener->on_press(k); }
    bool release(const KeyIdentity& k) { return platform.last_listener->on_release(k); }
};

using Log = std::vector<std::string>;

}  // namespace

TEST(HotkeyEvents, AQuickChordFiresWhenItsReleasesAreStillOnTheirWay)
{
    // Ctrl, Alt, W down and up again faster than the events are handled: when the press of W
    // is handled, the system says Ctrl and Alt are up, but their releases are waiting.
    Rig rig("ctrl+alt+w");
    auto& keys = *rig.platform.keys;
    keys.fallback = false;
    keys.set(0x57, true);
    rig.platform.last_listener->waiting = true;
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    rig.release(CTRL);
    rig.release(ALT);
    rig.release(W);
    EXPECT_EQ(rig.wait(2), (Log{"A", "D"}));
    // Nothing is waiting: a key found up is a release that never came, and is healed.
    rig.platform.last_listener->waiting = false;
    keys.set(17, true);
    keys.set(18, true);
    rig.press(CTRL);
    rig.press(ALT);
    keys.set(17, false);  // the release of Ctrl is lost
    rig.press(W);         // drops Ctrl: the combo was not held together
    rig.release(W);
    keys.set(17, true);
    rig.press(CTRL);
    rig.press(W);  // Alt is still held
    EXPECT_EQ(rig.wait(3), (Log{"A", "D", "A"}));
}

TEST(HotkeyEvents, OnlyTheCompletingPressItsRepeatsAndItsReleaseAreTaken)
{
    Rig rig("ctrl+alt+w");
    EXPECT_FALSE(rig.press(CTRL));
    EXPECT_FALSE(rig.press(ALT));
    EXPECT_FALSE(rig.press(X)) << "other keys pass";
    EXPECT_FALSE(rig.release(X));
    EXPECT_TRUE(rig.press(W)) << "the press that completes the combo";
    EXPECT_TRUE(rig.press(W)) << "its auto-repeat";
    EXPECT_FALSE(rig.press(SHIFT)) << "a modifier pressed meanwhile";
    EXPECT_FALSE(rig.release(SHIFT));
    EXPECT_FALSE(rig.release(ALT)) << "the modifiers' releases pass";
    EXPECT_TRUE(rig.press(W)) << "still the hotkey's key, though the combo is let go";
    EXPECT_TRUE(rig.release(W));
    EXPECT_FALSE(rig.press(W)) << "W alone, after the combo: the window's";
    EXPECT_FALSE(rig.release(W));
    EXPECT_FALSE(rig.release(CTRL));
    EXPECT_EQ(rig.wait(2), (Log{"A", "D"}));
}

TEST(HotkeyEvents, TheChordToGrabIsTheKeyWithItsModifiers)
{
    FakePlatform platform;
    const auto chord_of = [&](const char* combo) {
        return HotkeyManager(QString::fromUtf8(combo), [] {}, {}, platform).chord();
    };
    const auto chord = chord_of("ctrl+alt+w");
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->modifiers.size(), 2u);
    EXPECT_TRUE(chord->is_key(W));
    EXPECT_FALSE(chord->is_key(X));
    EXPECT_FALSE(chord->is_key(CTRL));
    EXPECT_TRUE(chord_of("f9"));
    EXPECT_FALSE(chord_of("ctrl+alt")) << "no key besides the modifiers";
    EXPECT_FALSE(chord_of("ctrl+a+b")) << "two keys: neither one completes it";
}
