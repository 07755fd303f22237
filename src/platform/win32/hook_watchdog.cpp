#include "hook_watchdog.h"

#include <utility>

namespace talvoro::win32 {

HookWatchdog::HookWatchdog(IsDown is_down, Clock::duration quiet) : _is_down(std::move(is_down)), _quiet(quiet) {}

// Mouse buttons never pass a keyboard hook, and the generic Shift, Control and Alt codes are
// down whenever a left or right one is, which is what the hook hears.
bool HookWatchdog::watched(int vk)
{
    switch (vk) {
    case 0x01: case 0x02: case 0x04: case 0x05: case 0x06:  // mouse buttons
    case 0x10: case 0x11: case 0x12:                        // generic Shift, Control, Alt
        return false;
    default:
        return vk > 0 && vk < 256;
    }
}

void HookWatchdog::installed(Clock::time_point now)
{
    _last_heard = now;
    _heard_down.reset();
    _held_before.reset();
    for (int vk = 1; vk < 256; ++vk)
        if (watched(vk) && _is_down(vk))
            _held_before.set(static_cast<std::size_t>(vk));
}

void HookWatchdog::saw(int vk, bool press, Clock::time_point now)
{
    _last_heard = now;
    if (vk > 0 && vk < 256)
        _heard_down.set(static_cast<std::size_t>(vk), press);
}

bool HookWatchdog::lost(Clock::time_point now)
{
    // While the hook hears events it is alive; the state is not even read.
    if (now - _last_heard < _quiet)
        return false;
    bool unheard = false;
    for (int vk = 1; vk < 256; ++vk) {
        if (!watched(vk))
            continue;
        const auto i = static_cast<std::size_t>(vk);
        const bool down = _is_down(vk);
        if (!down) {
            _held_before.reset(i);
            continue;
        }
        if (!_heard_down.test(i) && !_held_before.test(i))
            unheard = true;
    }
    return unheard;
}

}  // namespace talvoro::win32
