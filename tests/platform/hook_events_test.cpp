// The ring that carries the Windows keyboard hook's events to the handlers' thread: in order,
// none lost while there is room, a full ring refuses and counts, one writer and one reader on
// two threads.
#include "win32/hook_events.h"

#include <gtest/gtest.h>

#include <thread>

namespace talvoro::win32 {
namespace {

TEST(EventRing, KeepsOrderAndRefusesWhenFull)
{
    EventRing<int, 4> ring;
    EXPECT_TRUE(ring.empty());
    EXPECT_FALSE(ring.pop());
    // Many times around, so that the positions wrap.
    int next_in = 0, next_out = 0;
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(ring.push(next_in++));
        EXPECT_FALSE(ring.push(-1));
        EXPECT_EQ(ring.dropped(), static_cast<std::size_t>(round + 1));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ring.pop(), next_out++);
        EXPECT_FALSE(ring.empty());
        EXPECT_EQ(ring.pop(), next_out++);
        EXPECT_TRUE(ring.empty());
    }
}

TEST(EventRing, CarriesEveryEventFromOneThreadToAnother)
{
    constexpr int COUNT = 200000;
    EventRing<HookEvent, 64> ring;
    std::thread writer([&] {
        for (int i = 0; i < COUNT; ++i) {
            const HookEvent e{HookEvent::Kind::Key, i % 2 == 0, i, static_cast<unsigned>(i * 3),
                              static_cast<std::uintptr_t>(i) * 7};
            while (!ring.push(e))
                std::this_thread::yield();
        }
    });
    int expected = 0;
    while (expected < COUNT) {
        const std::optional<HookEvent> e = ring.pop();
        if (!e) {
            std::this_thread::yield();
            continue;
        }
        // Every field arrives whole: the reader never sees a slot the writer is still filling.
        ASSERT_EQ(e->vk, expected);
        ASSERT_EQ(e->press, expected % 2 == 0);
        ASSERT_EQ(e->scan, static_cast<unsigned>(expected * 3));
        ASSERT_EQ(e->layout, static_cast<std::uintptr_t>(expected) * 7);
        ++expected;
    }
    writer.join();
    EXPECT_TRUE(ring.empty());
}

}  // namespace
}  // namespace talvoro::win32
