// The voice-activity filter over a growing recording: at every length it was handed, it finds the
// stretches the filter over the whole recording so far finds, and a recording handed over in whole
// frames is read once.
#include "real_speech.h"
#include "room_noise.h"
#include "test_support.h"
#include "voice_activity_stream.h"

#include <gtest/gtest.h>
#include <random>

using namespace talvoro;
using test::room;

namespace {

void append(AudioBuffer& to, const AudioBuffer& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

void expect_same(const SpeechStretches& got, const SpeechStretches& want, const std::string& where)
{
    EXPECT_EQ(got.spans, want.spans) << where;
    EXPECT_EQ(got.end, want.end) << where;
    // Compared inside EXPECT_TRUE so that a mismatch does not print whole buffers of samples.
    EXPECT_TRUE(got.speech == want.speech) << where;
}

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vad = test::test_model("for-tests-silero-v6.2.0-ggml.bin");
        const QString wav = test::test_data("jfk.wav");
        if (vad.isEmpty() || wav.isEmpty())
            GTEST_SKIP() << "needs jfk.wav and the Silero test model; " << test::NO_TEST_MODELS;
        const std::vector<float> jfk = test::read_wav(wav).mono_floats();
        // Speech with short and long pauses, between quiet room noise.
        append(speech, room(0.3, 1));
        // The clip is cut at 4 s to place a short pause of 0.35 s inside it. A long pause of 1.1 s
        // follows, then its first 2 s again, so the filter meets gaps of both kinds.
        append(speech, AudioBuffer(jfk.begin(), jfk.begin() + 4 * SAMPLE_RATE));
        append(speech, room(0.35, 2));
        append(speech, AudioBuffer(jfk.begin() + 4 * SAMPLE_RATE, jfk.end()));
        append(speech, room(1.1, 3));
        append(speech, AudioBuffer(jfk.begin(), jfk.begin() + 2 * SAMPLE_RATE));
        append(speech, room(0.25, 4));
    }

    QString vad;
    AudioBuffer speech;
};

TEST_F(StreamTest, EveryLengthHandedOverGivesTheStretchesOfTheWholeRecordingSoFar)
{
    struct Case {
        const char* what;
        std::size_t step;  // samples added between looks
        SpeechPadding pad;
    };
    const std::vector<Case> cases = {
        {"whole frames, as a look hands them over", 4 * VAD_FRAME_SAMPLES, {}},
        {"steps that cut frames", 3001, {}},
        {"another padding", 9 * VAD_FRAME_SAMPLES, {250, 300}},
    };
    for (const Case& c : cases) {
        // A new stream for each case, so nothing read under one step or padding carries over to
        // the next.
        VoiceActivityStream stream(vad);
        int with_speech = 0;
        // The bound lies one step past the end so that the last look covers the whole recording.
        // With 10 samples and a step of 4, n runs through 4, 8 and 12, and the cap makes the
        // lengths 4, 8 and 10.
        for (std::size_t n = c.step; n < speech.size() + c.step; n += c.step) {
            const AudioBuffer so_far(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(std::min(n, speech.size())));
            // The reference starts from nothing at each length, while the stream keeps what it
            // learned from the shorter ones.
            const SpeechStretches whole = _speech_stretches(so_far, vad, 1, c.pad);
            expect_same(stream.stretches(so_far, c.pad), whole, std::string(c.what) + " at " + std::to_string(so_far.size()));
            with_speech += whole.spans.empty() ? 0 : 1;
        }
        // Two empty results would also agree, so enough of the looks must have found speech for
        // the comparison to mean something.
        EXPECT_GT(with_speech, 10) << c.what << ": the recording has speech";
    }
}

TEST_F(StreamTest, ARecordingInWholeFramesIsReadOnceAndTheEndOnlyAddsItsLastFrames)
{
    VoiceActivityStream stream(vad);
    const std::size_t whole_frames = speech.size() - speech.size() % VAD_FRAME_SAMPLES;
    // Without a partial frame at the end, the last call below would not show how a cut frame is
    // read and counted.
    ASSERT_NE(whole_frames, speech.size()) << "the clip should end inside a frame";
    for (std::size_t n = 5 * VAD_FRAME_SAMPLES; n <= whole_frames; n += 5 * VAD_FRAME_SAMPLES)
        stream.stretches(AudioBuffer(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(n)));
    // The last length the loop reached. With 23 whole frames the looks are at 5, 10, 15 and 20
    // frames, and the stream must have read 20 frames in all, not the 50 that reading each look
    // afresh would add up to.
    const std::size_t looked = whole_frames - whole_frames % (5 * VAD_FRAME_SAMPLES);
    EXPECT_EQ(stream.samples_read(), looked);
    expect_same(stream.stretches(speech), _speech_stretches(speech, vad, 1), "the whole recording");
    // The full recording adds just the samples not yet read, the cut frame included, so the total
    // equals its length.
    EXPECT_EQ(stream.samples_read(), speech.size());
    // Asked again for the same recording: nothing more is read.
    expect_same(stream.stretches(speech), _speech_stretches(speech, vad, 1), "the whole recording again");
    EXPECT_EQ(stream.samples_read(), speech.size());
}

TEST_F(StreamTest, ARecordingThatDoesNotGoOnFromTheLastStartsOver)
{
    struct Case {
        const char* what;
        AudioBuffer first;   // looked at before
        AudioBuffer second;  // then this
    };
    AudioBuffer louder = speech;
    for (float& s : louder)
        s *= 0.5f;  // a quiet recording is raised by another gain once it grows
    const AudioBuffer half(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(speech.size() / 2));
    // Three ways for a recording not to continue the last one. The first is longer but has other
    // samples; the second agrees but is shorter. The third does go on sample for sample, but the
    // earlier look ended inside a frame, and a frame read short cannot be extended afterwards.
    const std::vector<Case> cases = {
        {"other samples", half, louder},
        {"a shorter recording", speech, half},
        {"after a last frame cut short, a longer one",
         AudioBuffer(speech.begin(), speech.begin() + 3 * SAMPLE_RATE + 100), speech},
    };
    for (const Case& c : cases) {
        VoiceActivityStream stream(vad);
        expect_same(stream.stretches(c.first), _speech_stretches(c.first, vad, 1), c.what);
        expect_same(stream.stretches(c.second), _speech_stretches(c.second, vad, 1), c.what);
        // Starting over means both recordings were read in full, hence the sum. Had the stream
        // gone on in the third case, the count would be the second length alone.
        EXPECT_EQ(stream.samples_read(), c.first.size() + c.second.size()) << c.what;
    }
}

TEST_F(StreamTest, RecordedSpeechGivesTheSameStretchesAsTheWholeRecording)
{
    QString why;
    const std::vector<test::SpokenPrompt> set = test::real_speech_set(&why);
    if (set.empty())
        GTEST_SKIP() << why.toStdString();
    // Prompts joined by pauses of 0.3-0.8 s, looked at every 150 ms in whole frames.
    std::mt19937 rng(5);
    // The generator has a fixed seed, so the pauses are the same on each run and a failure can be
    // repeated.
    std::uniform_real_distribution<double> pause(0.3, 0.8);
    AudioBuffer dictation = room(0.3, 9);
    for (std::size_t i = 0; i < std::min<std::size_t>(set.size(), 12); ++i) {
        append(dictation, set[i].samples);
        append(dictation, room(pause(rng), static_cast<unsigned>(10 + i)));
    }
    VoiceActivityStream stream(vad);
    const std::size_t step = 2400;
    for (std::size_t n = step; n < dictation.size(); n += step) {
        // A look is rounded down to whole frames, so successive looks may grow by differing
        // numbers of frames, and none of them forces the stream to start over.
        const std::size_t frames = n - n % VAD_FRAME_SAMPLES;
        stream.stretches(AudioBuffer(dictation.begin(), dictation.begin() + static_cast<std::ptrdiff_t>(frames)));
    }
    const SpeechStretches whole = _speech_stretches(dictation, vad, 1);
    // Ensures that the comparison covers several separate stretches and not one long one. The
    // final call then adds the samples the looks left out, the cut frame among them.
    EXPECT_GE(whole.spans.size(), 6u);
    expect_same(stream.stretches(dictation), whole, "recorded speech");
}

}  // namespace
