#include "x11_own_keys.h"

#include <chrono>
#include <deque>
#include <mutex>

namespace talvoro::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A mark no listener has come to within this time never will (no listener runs, or the event
// went elsewhere); it must not swallow a later key of the user's.
constexpr auto MARK_LIFETIME = std::chrono::seconds(3);

struct Mark {
    unsigned long long serial;
    unsigned keycode;
    bool press;
    Clock::time_point sent;
};

std::mutex marks_lock;
std::deque<Mark> marks;
unsigned long long next_serial = 0;

void prune_locked(Clock::time_point now)
{
    while (!marks.empty() && now - marks.front().sent > MARK_LIFETIME)
        marks.pop_front();
}

}  // namespace

void note_own_key(unsigned keycode, bool press)
{
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(marks_lock);
    prune_locked(now);
    marks.push_back({next_serial++, keycode, press, now});
}

OwnKeys::OwnKeys()
{
    std::lock_guard lock(marks_lock);
    _next = next_serial;
}

bool OwnKeys::take(unsigned keycode, bool press)
{
    std::lock_guard lock(marks_lock);
    prune_locked(Clock::now());
    for (const Mark& m : marks) {
        if (m.serial < _next)
            continue;
        if (m.keycode == keycode && m.press == press) {
            _next = m.serial + 1;
            return true;
        }
    }
    return false;
}

}  // namespace talvoro::x11
