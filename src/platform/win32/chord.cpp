#include "chord.h"

#include <algorithm>

namespace talvoro::win32 {

std::vector<ChordEvent> chord_events(const std::vector<int>& keys)
{
    std::vector<ChordEvent> events;
    events.reserve(keys.size() * 2);
    for (int vk : keys)
        events.push_back({vk, false});
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        events.push_back({*it, true});
    return events;
}

std::vector<int> chord_keys_left_down(const std::vector<int>& keys, std::size_t sent)
{
    const std::size_t n = keys.size();
    // After `sent` events: the first min(sent, n) keys went down, and of those the last
    // (sent - n) came up again.
    const std::size_t pressed = std::min(sent, n);
    const std::size_t released = sent > n ? std::min(sent - n, n) : 0;
    std::vector<int> down(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(pressed - released));
    std::reverse(down.begin(), down.end());
    return down;
}

}  // namespace talvoro::win32
