// The Windows reaper of threads nobody waits for: every work runs once, every thread is joined
// once it has finished, what a work holds goes when it ends, and the reaper's end waits for the
// threads still running.
#include "polling.h"
#include "win32/thread_reaper.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace talvoro;
using namespace std::chrono_literals;

TEST(ThreadReaper, EveryWorkStartedFromManyThreadsRunsOnceAndItsThreadIsJoined)
{
    ThreadReaper reaper;
    std::atomic<int> ran{0};
    std::vector<std::thread> starters;
    for (int s = 0; s < 4; ++s)
        starters.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                reaper.start([&] { ++ran; });
        });
    for (std::thread& t : starters)
        t.join();
    EXPECT_TRUE(test::eventually([&] { return reaper.unjoined() == 0; })) << reaper.unjoined();
    EXPECT_EQ(ran.load(), 1000);
}

TEST(ThreadReaper, WhatAWorkHoldsIsLetGoWhenItEnds)
{
    ThreadReaper reaper;
    auto held = std::make_shared<int>(7);
    std::atomic<bool> go{false};
    reaper.start([held, &go] {
        while (!go)
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(held.use_count(), 2);
    go = true;
    EXPECT_TRUE(test::eventually([&] { return held.use_count() == 1; })) << held.use_count();
}

TEST(ThreadReaper, ItsEndWaitsForTheThreadsStillRunning)
{
    std::atomic<int> finished{0};
    {
        ThreadReaper reaper;
        for (int i = 0; i < 3; ++i)
            reaper.start([&] {
                std::this_thread::sleep_for(200ms);
                ++finished;
            });
    }
    EXPECT_EQ(finished.load(), 3);
}
