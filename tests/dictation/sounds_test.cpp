// The cues: the right tone each, never waiting for the sound, never failing.
#include "fake_platform.h"
#include "sounds.h"

#include <gtest/gtest.h>

#include <thread>

using namespace talvoro;

TEST(Sounds, EachCueHasItsToneAndReturnsBeforeItEnds)
{
    struct Case {
        void (*cue)(const std::shared_ptr<Beeper>&);
        std::pair<int, int> tone;
    };
    const Case cases[] = {
        {&sounds::start, {880, 90}},
        {&sounds::stop, {620, 90}},
        {&sounds::done, {1040, 70}},
        {&sounds::error, {300, 200}},
    };
    for (const Case& c : cases) {
        auto beeper = std::make_shared<test::RecordingBeeper>();
        beeper->hold = true;  // the "sound" lasts until the test lets it end
        c.cue(beeper);        // must return although the beep has not finished
        ASSERT_TRUE(beeper->wait_beeps(1));
        EXPECT_EQ(beeper->beeps.front(), c.tone);
        beeper->release();
    }
}

TEST(Sounds, CuesByNameMatchTheTable)
{
    for (const auto& tone : sounds::CUES) {
        auto beeper = std::make_shared<test::RecordingBeeper>();
        sounds::play(beeper, tone.cue);
        ASSERT_TRUE(beeper->wait_beeps(1));
        EXPECT_EQ(beeper->beeps.front(), std::make_pair(tone.freq, tone.dur_ms));
    }
}

TEST(Sounds, OverlappingCuesPlayAtTheSameTime)
{
    auto beeper = std::make_shared<test::RecordingBeeper>();
    beeper->hold = true;
    sounds::start(beeper);
    sounds::stop(beeper);  // the first is still sounding
    ASSERT_TRUE(beeper->wait_beeps(2));
    beeper->release();
}

TEST(Sounds, FailuresAreSilent)
{
    auto beeper = std::make_shared<test::RecordingBeeper>();
    beeper->fail = true;
    testing::internal::CaptureStdout();
    sounds::error(beeper);
    ASSERT_TRUE(beeper->wait_beeps(1));
    sounds::done(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the failing thread ends
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
