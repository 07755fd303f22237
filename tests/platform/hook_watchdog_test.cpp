// When the Windows keyboard hook counts as lost: keys held that it never heard go down, while it
// has heard nothing for a while.
#include "win32/hook_watchdog.h"

#include <gtest/gtest.h>

#include <set>

namespace talvoro::win32 {
namespace {

using namespace std::chrono_literals;
using Clock = HookWatchdog::Clock;

constexpr int A = 'A', B = 'B', LCTRL = 0xA2;

struct Rig {
    std::set<int> system_down;
    int reads = 0;
    HookWatchdog dog{[this](int vk) {
                         ++reads;
                         return system_down.count(vk) > 0;
                     },
                     1s};
    Clock::time_point t0 = Clock::time_point{} + 100s;

    // A key event the hook hears, and the system's key state after it.
    void heard(int vk, bool press, Clock::duration at)
    {
        dog.saw(vk, press, t0 + at);
        if (press)
            system_down.insert(vk);
        else
            system_down.erase(vk);
    }
};

TEST(HookWatchdog, AKeyHeldThatTheHookNeverHeardMeansTheHookIsLost)
{
    Rig r;
    r.dog.installed(r.t0);
    r.system_down.insert(A);  // pressed after the hook went away
    EXPECT_FALSE(r.dog.lost(r.t0 + 500ms)) << "the hook has not been quiet long enough";
    EXPECT_TRUE(r.dog.lost(r.t0 + 1500ms));
}

TEST(HookWatchdog, AHookThatHearsTheKeysIsNotLost)
{
    const struct {
        const char* name;
        std::vector<int> held_unheard;  // down in the system, never heard by the hook
        bool heard_held;                // whether the hook heard a key go down that is still held
    } cases[] = {
        {"a key held that the hook heard go down", {}, true},
        {"nothing held at all", {}, false},
        // Mouse buttons never pass a keyboard hook; the generic modifier codes go down with the
        // left or right ones, which is what the hook hears.
        {"mouse buttons and generic modifiers", {0x01, 0x02, 0x04, 0x10, 0x11, 0x12}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.dog.installed(r.t0);
        if (c.heard_held)
            r.heard(LCTRL, true, 200ms);
        for (int vk : c.held_unheard)
            r.system_down.insert(vk);
        EXPECT_FALSE(r.dog.lost(r.t0 + 5s));
        EXPECT_FALSE(r.dog.lost(r.t0 + 60s));
    }
}

TEST(HookWatchdog, ReadsNoKeyStateWhileTheHookHearsEvents)
{
    Rig r;
    r.dog.installed(r.t0);
    const int after_install = r.reads;
    r.system_down.insert(B);
    r.heard(A, true, 2s);
    EXPECT_FALSE(r.dog.lost(r.t0 + 2500ms));
    EXPECT_EQ(r.reads, after_install);
    EXPECT_TRUE(r.dog.lost(r.t0 + 3500ms));
}

TEST(HookWatchdog, KeysHeldAtInstallCountOnlyOnceLetGo)
{
    Rig r;
    r.system_down.insert(A);  // held since before the hook came
    r.dog.installed(r.t0);
    EXPECT_FALSE(r.dog.lost(r.t0 + 5s));
    r.system_down.erase(A);
    EXPECT_FALSE(r.dog.lost(r.t0 + 6s));
    r.system_down.insert(A);  // pressed again, and the hook did not hear it
    EXPECT_TRUE(r.dog.lost(r.t0 + 7s));
}

TEST(HookWatchdog, AnInstallAgainIsNotFollowedByAnotherForTheSameKeys)
{
    Rig r;
    r.dog.installed(r.t0);
    r.heard(A, true, 100ms);
    r.system_down.insert(B);  // unheard: the hook is gone
    ASSERT_TRUE(r.dog.lost(r.t0 + 2s));
    r.dog.installed(r.t0 + 2s);
    // A and B are still held; the new hook hears their releases and later presses.
    EXPECT_FALSE(r.dog.lost(r.t0 + 4s));
    r.heard(B, false, 4100ms);
    r.heard(A, false, 4200ms);
    r.heard(B, true, 4300ms);
    EXPECT_FALSE(r.dog.lost(r.t0 + 9s));
    r.system_down.insert(A);  // unheard again: lost a second time
    EXPECT_TRUE(r.dog.lost(r.t0 + 10s));
}

TEST(HookWatchdog, AReleaseHeardIsNoLongerAHeldKey)
{
    Rig r;
    r.dog.installed(r.t0);
    r.heard(A, true, 100ms);
    r.heard(A, false, 200ms);
    // Down again in the system, but the hook heard only the first press and its release.
    r.system_down.insert(A);
    EXPECT_TRUE(r.dog.lost(r.t0 + 2s));
}

}  // namespace
}  // namespace talvoro::win32
