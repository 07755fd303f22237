#pragma once
// Tells when Windows has dropped the low-level keyboard hook, which it does without a word when
// a callback answers late (LowLevelHooksTimeout). A live hook hears every key event before the
// system's key state changes, so a key held down whose press the hook never heard, while the
// hook has heard nothing for a while, means the hook is gone. Keys that the system keeps from a
// live hook look the same (typed into a window of a higher integrity level); installing the
// hook again is needless then, but harmless, and comes at most once per quiet period. Plain C++,
// so that it can be checked on any system.
#include <bitset>
#include <chrono>
#include <functional>

namespace talvoro::win32 {

class HookWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    // Whether the system's key state has the key down now.
    using IsDown = std::function<bool(int vk)>;

    // `quiet`: how long the hook must have heard nothing before a held key counts against it.
    explicit HookWatchdog(IsDown is_down, Clock::duration quiet = std::chrono::seconds(1));

    // The hook was installed (first or again) at `now`: the keys held then are not evidence
    // until they have been let go.
    void installed(Clock::time_point now);
    // Every event the hook is called with, the program's own input included.
    void saw(int vk, bool press, Clock::time_point now);
    // Asked periodically: whether the hook is lost and is to be installed again.
    bool lost(Clock::time_point now);

private:
    static bool watched(int vk);

    IsDown _is_down;
    Clock::duration _quiet;
    Clock::time_point _last_heard{};
    std::bitset<256> _heard_down;  // keys whose press the hook heard, until their release
    std::bitset<256> _held_before;  // keys held when the hook was installed, until let go
};

}  // namespace talvoro::win32
