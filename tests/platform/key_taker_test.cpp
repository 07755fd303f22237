// What the Windows keyboard hook keeps from the focused window, decided from the key events it
// has heard alone, with the hotkey's own chord and the identities the hook gives its keys.
#include "win32/key_taker.h"
#include "win32/vk_map.h"

#include "fake_platform.h"
#include "hotkey.h"

#include <gtest/gtest.h>

#include <set>

namespace talvoro::win32 {
namespace {

using namespace std::chrono_literals;

constexpr int LCTRL = 0xA2, RCTRL = 0xA3, LALT = 0xA4, RALT = 0xA5, LSHIFT = 0xA0, LWIN = 0x5B;
constexpr int W = 'W', Q = 'Q', F9 = 0x78, TWO = '2', SEMICOLON = 0xBA;

// What the keys type with Shift on a US keyboard, as the hook asks the layout.
char32_t shifted_of(int vk)
{
    return vk == TWO ? U'@' : vk == SEMICOLON ? U':' : 0;
}

// Down and Up are events the hook hears; SystemUp is a release that only the system's key
// state shows (it happened where the hook does not hear, as on the secure desktop).
enum class Op { Down, Up, SystemUp };

struct Step {
    Op op;
    int vk;
    bool taken = false;
    int at_ms = 0;  // since the case began; 0 keeps the previous step's time
};

// Drives a taker as the hook does: the key's identity only when the taker asks for it.
struct Rig {
    explicit Rig(const QString& combo)
        : manager(combo, {}, {}, platform), taker([this](int vk) { return system_down.count(vk) > 0; })
    {
        if (const std::optional<KeyChord> chord = manager.chord())
            taker.take(*chord);
    }

    bool hear(int vk, bool press, KeyTaker::Clock::time_point now)
    {
        if (press)
            system_down.insert(vk);
        std::optional<KeyIdentity> identity;
        if (taker.needs_identity(vk, press))
            identity = identity_for_vk(vk, vk >= 'A' && vk <= 'Z' ? static_cast<char32_t>(vk + 32) : 0, shifted_of(vk));
        const bool taken = taker.decide(vk, press, now, identity ? &*identity : nullptr);
        if (!press)
            system_down.erase(vk);
        return taken;
    }

    void run(const std::vector<Step>& steps)
    {
        const KeyTaker::Clock::time_point start{};
        KeyTaker::Clock::time_point now = start + 1s;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            if (s.at_ms)
                now = start + 1s + std::chrono::milliseconds(s.at_ms);
            if (s.op == Op::SystemUp) {
                system_down.erase(s.vk);
                continue;
            }
            EXPECT_EQ(hear(s.vk, s.op == Op::Down, now), s.taken) << "step " << i << " (vk " << s.vk << ")";
        }
    }

    test::FakePlatform platform;
    HotkeyManager manager;
    std::set<int> system_down;
    KeyTaker taker;
};

struct Case {
    const char* name;
    const char* combo;
    std::vector<Step> steps;
};

TEST(KeyTaker, KeepsTheChordsKeyWhileItsModifiersAreHeld)
{
    const Case cases[] = {
        {"the chord, its repeats and its release; modifiers pass",
         "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Down, W, true}, {Op::Down, W, true, 30}, {Op::Down, W, true, 60},
          {Op::Up, W, true}, {Op::Up, LALT}, {Op::Up, LCTRL}}},
        {"right-hand modifiers count as well", "Ctrl+Alt+W",
         {{Op::Down, RCTRL}, {Op::Down, RALT}, {Op::Down, W, true}, {Op::Up, W, true}}},
        {"more modifiers than the chord's, as the hotkey fires then too", "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LSHIFT}, {Op::Down, LALT}, {Op::Down, W, true}, {Op::Up, W, true}}},
        {"a modifier missing", "Ctrl+Alt+W", {{Op::Down, LCTRL}, {Op::Down, W}, {Op::Up, W}}},
        {"the key alone", "Ctrl+Alt+W", {{Op::Down, W}, {Op::Up, W}}},
        {"another key with the modifiers", "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Down, Q}, {Op::Up, Q}}},
        {"a modifier let go before the key", "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Up, LCTRL}, {Op::Down, W}, {Op::Up, W}}},
        // The window has the key's press: its repeats and release must reach it too.
        {"the key before its modifiers", "Ctrl+Alt+W",
         {{Op::Down, W}, {Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Down, W, false, 30}, {Op::Up, W},
          {Op::Down, W, true}, {Op::Up, W, true}}},
        {"the held key stays taken when the modifiers go first", "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Down, W, true}, {Op::Up, LALT}, {Op::Up, LCTRL},
          {Op::Down, W, true, 40}, {Op::Up, W, true}, {Op::Down, W}, {Op::Up, W}}},
        {"a named key with the Windows key", "Win+F9",
         {{Op::Down, LWIN}, {Op::Down, F9, true}, {Op::Up, F9, true}, {Op::Up, LWIN}}},
        {"a character typed with Shift: its key is kept while Shift is held too", "Ctrl+@",
         {{Op::Down, LCTRL}, {Op::Down, LSHIFT}, {Op::Down, TWO, true}, {Op::Up, TWO, true}, {Op::Up, LSHIFT},
          {Op::Down, TWO}, {Op::Up, TWO}}},
        {"Ctrl+: is Ctrl, Shift and ;", "Ctrl+:",
         {{Op::Down, LSHIFT}, {Op::Down, LCTRL}, {Op::Down, SEMICOLON, true}, {Op::Up, SEMICOLON, true}}},
        {"a combo of modifiers only takes nothing", "Ctrl+Alt",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Up, LALT}, {Op::Up, LCTRL}}},
        {"a combo of two keys besides the modifiers takes nothing", "Ctrl+Q+W",
         {{Op::Down, LCTRL}, {Op::Down, Q}, {Op::Down, W}, {Op::Up, W}, {Op::Up, Q}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(QString::fromLatin1(c.combo));
        rig.run(c.steps);
    }
}

TEST(KeyTaker, HealsReleasesItNeverHeard)
{
    const Case cases[] = {
        // Ctrl's release happened where the hook does not hear: W is the user's typing again.
        {"a modifier let go unheard", "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::SystemUp, LCTRL}, {Op::Down, W}, {Op::Up, W},
          {Op::Down, LCTRL}, {Op::Down, W, true}, {Op::Up, W, true}}},
        // The taken key's release was lost; no repeat came for longer than a held key repeats.
        {"the taken key's release lost", "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Down, W, true}, {Op::Up, LALT}, {Op::Up, LCTRL},
          {Op::Down, W, false, 3000}, {Op::Up, W}}},
        // Within the hold, a press of the taken key is its auto-repeat.
        {"a repeat late but within the hold", "Ctrl+Alt+W",
         {{Op::Down, LCTRL}, {Op::Down, LALT}, {Op::Down, W, true}, {Op::Up, LALT}, {Op::Up, LCTRL},
          {Op::Down, W, true, 1500}, {Op::Up, W, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(QString::fromLatin1(c.combo));
        rig.run(c.steps);
    }
}

TEST(KeyTaker, AsksForAnIdentityOnlyWhereThePressMayCompleteTheChord)
{
    Rig rig(QStringLiteral("Ctrl+Alt+W"));
    const KeyTaker::Clock::time_point now{};
    EXPECT_FALSE(rig.taker.needs_identity(W, true));  // no modifier held
    rig.hear(LCTRL, true, now);
    rig.hear(LALT, true, now);
    EXPECT_TRUE(rig.taker.needs_identity(W, true));
    EXPECT_TRUE(rig.taker.needs_identity(Q, true));
    EXPECT_FALSE(rig.taker.needs_identity(W, false));     // releases never complete it
    EXPECT_FALSE(rig.taker.needs_identity(LSHIFT, true));  // nor modifiers
    // Without the identity the press passes: the taker never guesses.
    EXPECT_FALSE(rig.taker.decide(W, true, now, nullptr));
}

TEST(KeyTaker, WithoutAChordOrWithCodesOutOfRangeEverythingPasses)
{
    KeyTaker taker([](int) { return true; });
    const KeyIdentity w = identity_for_vk(W, U'w');
    const KeyTaker::Clock::time_point now{};
    for (int vk : {LCTRL, LALT, W}) {
        EXPECT_FALSE(taker.decide(vk, true, now, &w)) << vk;
        EXPECT_FALSE(taker.decide(vk, false, now, &w)) << vk;
    }
    taker.take(KeyChord{{Modifier::Ctrl}, {}, {}});  // a chord without a key is none
    taker.decide(LCTRL, true, now);
    EXPECT_FALSE(taker.decide(W, true, now, &w));
    EXPECT_FALSE(taker.decide(W, false, now, &w));
    taker.take(KeyChord{{Modifier::Ctrl}, [](const KeyIdentity&) { return true; }, {}});
    EXPECT_TRUE(taker.decide(W, true, now, &w));
    EXPECT_TRUE(taker.decide(W, false, now, &w));
    for (int vk : {0, -1, 256, 100000}) {
        EXPECT_FALSE(taker.needs_identity(vk, true)) << vk;
        EXPECT_FALSE(taker.decide(vk, true, now, &w)) << vk;
        EXPECT_FALSE(taker.decide(vk, false, now, &w)) << vk;
    }
}

}  // namespace
}  // namespace talvoro::win32
