// Where the speech is cut into parts decoded on their own: at a pause of the speaker's once a part
// holds enough audio, never inside a stretch, and stretches that do not meet joined by a short
// silence.
#include "transcriber.h"

#include <gtest/gtest.h>

using namespace talvoro;

namespace {

std::size_t at(double seconds)
{
    return static_cast<std::size_t>(seconds * SAMPLE_RATE + 0.5);
}

// A stretch from `begin` to `end` seconds after a pause (as the filter heard it) of `pause` seconds.
struct Stretch {
    double begin, end, pause;
};

// A piece of an expected part: the recording from `begin` to `end` seconds, or (both 0) the
// 0.1 s of silence that joins stretches that do not meet.
struct Span {
    double begin, end;
};

TEST(SpeechParts, APartEndsAtAPauseOnceItHoldsEnoughAudioAndNeverElsewhere)
{
    static_assert(MIN_PART_SECONDS == 4.0 && PART_PAUSE_SECONDS <= 0.8, "the cases below are written for these");
    static_assert(BREATH_PART_SECONDS >= 3.0 && BREATH_PART_SECONDS < 20.0 && BREATH_PAUSE_SECONDS <= 0.3,
                  "the cases below are written for these");
    constexpr double cut = PART_PAUSE_SECONDS;
    constexpr double long_part = BREATH_PART_SECONDS;
    constexpr double short_part = SHORT_BREATH_PART_SECONDS;
    static_assert(short_part <= 2.0 && long_part >= 3.0, "the cases below are written for these");
    constexpr double breath = BREATH_PAUSE_SECONDS;
    // Each sample of the recording is its own index, so every sample of a part says where it came from.
    AudioBuffer level(at(30));
    for (std::size_t i = 0; i < level.size(); ++i)
        level[i] = static_cast<float>(i);
    const Span gap{0, 0};
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        std::vector<std::vector<Span>> parts;
        double breath_part = 0;
    };
    const std::vector<Case> cases = {
        {"one stretch", {{1.0, 3.0, 0}}, {{{1.0, 3.0}}}},
        {"a long stretch, a pause, more", {{0.0, 5.0, 0}, {5.0, 7.0, cut + 0.05}}, {{{0.0, 5.0}}, {{5.0, 7.0}}}},
        {"a pause just at the limit", {{0.0, 5.0, 0}, {5.0, 7.0, cut}}, {{{0.0, 7.0}}}},
        {"a pause too short to cut at", {{0.0, 5.0, 0}, {5.0, 7.0, cut - 0.05}}, {{{0.0, 7.0}}}},
        {"a short part goes on over a pause", {{0.0, 2.0, 0}, {2.0, 7.0, cut + 0.2}}, {{{0.0, 7.0}}}},
        {"stretches apart, the first short", {{0.0, 2.0, 0}, {3.0, 5.0, 1.0}}, {{{0.0, 2.0}, gap, {3.0, 5.0}}}},
        {"stretches apart, the first long", {{0.0, 4.5, 0}, {5.5, 7.0, 1.0}}, {{{0.0, 4.5}}, {{5.5, 7.0}}}},
        {"a part that grows long enough over its stretches",
         {{0.0, 3.0, 0}, {3.0, 5.0, cut + 0.1}, {5.0, 7.0, cut + 0.1}, {7.0, 8.0, cut + 0.1}},
         {{{0.0, 5.0}}, {{5.0, 8.0}}}},
        {"a long part ends at a breath", {{0.0, long_part + 0.5, 0}, {long_part + 0.5, long_part + 2.0, breath + 0.05}},
         {{{0.0, long_part + 0.5}}, {{long_part + 0.5, long_part + 2.0}}}, long_part},
        {"a long part goes on over a pause shorter than a breath",
         {{0.0, long_part + 0.5, 0}, {long_part + 0.5, long_part + 2.0, breath}}, {{{0.0, long_part + 2.0}}}, long_part},
        {"a part not long yet goes on over a breath", {{0.0, long_part - 0.5, 0}, {long_part - 0.5, long_part + 1.0, cut - 0.05}},
         {{{0.0, long_part + 1.0}}}, long_part},
        {"sentences apart by breaths, cut once each part is long",
         {{0.0, 2.0, 0}, {2.0, long_part - 1.0, 0.4}, {long_part - 1.0, long_part + 3.0, 0.4}, {long_part + 3.0, long_part + 5.0, 0.4}},
         {{{0.0, long_part + 3.0}}, {{long_part + 3.0, long_part + 5.0}}}, long_part},
        {"a sentence of 2.5 s ends at a breath where parts of 2 s end there",
         {{0.0, 2.5, 0}, {2.5, 4.0, breath + 0.05}}, {{{0.0, 2.5}}, {{2.5, 4.0}}}, short_part},
        {"and goes on where parts hold the longer length first",
         {{0.0, 2.5, 0}, {2.5, 4.0, breath + 0.05}}, {{{0.0, 4.0}}}, long_part},
        {"a part long only with the silence that joins its stretches",
         {{0.0, 1.95, 0}, {2.5, 4.45, 1.0}, {5.0, 6.0, 1.0}},
         {{{0.0, 1.95}, gap, {2.5, 4.45}}, {{5.0, 6.0}}}},
    };
    for (const Case& c : cases) {
        SpeechStretches found;
        for (const Stretch& s : c.stretches)
            found.pieces.push_back({at(s.begin), at(s.end), at(s.pause)});
        std::vector<AudioBuffer> expected;
        std::vector<std::pair<std::size_t, std::size_t>> expected_spans;
        for (const std::vector<Span>& part : c.parts) {
            expected.emplace_back();
            expected_spans.emplace_back(at(part.front().begin), at(part.back().end));
            for (const Span& s : part) {
                if (s.end == 0)
                    expected.back().insert(expected.back().end(), at(0.1), 0.0f);
                else
                    expected.back().insert(expected.back().end(), level.begin() + static_cast<std::ptrdiff_t>(at(s.begin)),
                                           level.begin() + static_cast<std::ptrdiff_t>(at(s.end)));
            }
        }
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        const std::vector<AudioBuffer> parts = _speech_parts(found, level, c.breath_part, &spans);
        ASSERT_EQ(parts.size(), expected.size()) << c.what;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            ASSERT_EQ(parts[i].size(), expected[i].size()) << c.what << ", part " << i;
            EXPECT_TRUE(parts[i] == expected[i]) << c.what << ", part " << i;
        }
        EXPECT_EQ(spans, expected_spans) << c.what;
        EXPECT_TRUE(_parts_apart(spans)) << c.what;
    }
    EXPECT_TRUE(_speech_parts({}, level).empty()) << "no speech, no parts";
    EXPECT_TRUE(_speech_parts({}, level, long_part).empty()) << "no speech, no parts";
}

TEST(SpeechParts, PartsThatShareSamplesAreTold)
{
    using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
    const struct {
        Spans spans;
        bool apart;
    } cases[] = {
        {{}, true},
        {{{0, 100}}, true},
        {{{0, 100}, {100, 250}, {400, 500}}, true},  // meeting, and apart
        {{{0, 100}, {99, 250}}, false},              // one sample in both
        {{{0, 100}, {200, 300}, {250, 400}}, false},
        {{{200, 300}, {0, 100}}, false},             // out of order
        {{{0, 100}, {150, 140}}, false},             // a span that ends before it begins
    };
    for (const auto& c : cases)
        EXPECT_EQ(_parts_apart(c.spans), c.apart) << ::testing::PrintToString(c.spans);
}

}  // namespace
