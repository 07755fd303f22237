// The events of a chord sent in one SendInput call, and what is left held down when only part
// of them went through.
#include "win32/chord.h"

#include <gtest/gtest.h>

namespace talvoro::win32 {
namespace {

constexpr int CTRL = 0x11, SHIFT = 0x10, V = 0x56;

TEST(Chord, PressesInOrderAndReleasesInReverse)
{
    const std::vector<ChordEvent> events = chord_events({CTRL, SHIFT, V});
    ASSERT_EQ(events.size(), 6u);
    const int order[] = {CTRL, SHIFT, V, V, SHIFT, CTRL};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].vk, order[i]) << i;
        EXPECT_EQ(events[i].up, i >= 3) << i;
    }
    EXPECT_TRUE(chord_events({}).empty());
}

TEST(Chord, KeysLeftDownAfterAPartialSend)
{
    const std::vector<int> keys{CTRL, SHIFT, V};
    const struct {
        std::size_t sent;
        std::vector<int> down;
    } cases[] = {
        {0, {}},
        {1, {CTRL}},
        {2, {SHIFT, CTRL}},
        {3, {V, SHIFT, CTRL}},
        {4, {SHIFT, CTRL}},
        {5, {CTRL}},
        {6, {}},
        {9, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chord_keys_left_down(keys, c.sent), c.down) << c.sent;
}

}  // namespace
}  // namespace talvoro::win32
