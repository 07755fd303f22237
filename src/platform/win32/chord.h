#pragma once
// The events of a key chord sent in one go: every key pressed in order, then released in
// reverse. Plain C++, so that it can be checked on any system.
#include <cstddef>
#include <vector>

namespace talvoro::win32 {

struct ChordEvent {
    int vk;
    bool up;
};

// The chord's events: presses of `keys` in order, then their releases in reverse order.
std::vector<ChordEvent> chord_events(const std::vector<int>& keys);

// The keys still held down after only the first `sent` of chord_events(keys) went through, in
// the order they must be released (the last pressed first).
std::vector<int> chord_keys_left_down(const std::vector<int>& keys, std::size_t sent);

}  // namespace talvoro::win32
