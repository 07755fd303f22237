// The beep outside Windows: a real tone through PortAudio's default output. With a private
// PulseAudio (tests/support/pulse.sh) the tone is recorded from the sink's monitor and its pitch
// and length checked; with no audio server the beep is silent and nothing fails.
#include "fake_platform.h"
#include "sounds.h"
#include "x11/portaudio_beeper.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

constexpr double RATE = 16000.0;

double goertzel_power(const std::vector<float>& x, double freq)
{
    const double w = 2.0 * std::numbers::pi * freq / RATE;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// What the sink played while `play` ran, as 16 kHz mono samples.
std::vector<float> record(const std::function<void()>& play)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("monitor.raw")).toStdString();
    const std::string sink = std::getenv("TALVORO_TEST_SINK");
    std::vector<float> samples;
    {
        test::Child parec({"sh", "-c",
                           "exec parec --device=" + sink + ".monitor --raw --format=float32le --rate=16000 --channels=1"
                           " --latency-msec=10 > '" + file + "'"});
        std::this_thread::sleep_for(500ms);  // the recording stream comes up
        play();
        std::this_thread::sleep_for(500ms);  // the tail of the tone reaches the monitor
    }
    std::ifstream in(file, std::ios::binary);
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        samples.push_back(v);
    return samples;
}

}  // namespace

TEST(Beep, TheToneIsHeardWithItsPitchAndLength)
{
    if (!std::getenv("TALVORO_TEST_SINK"))
        GTEST_SKIP() << "no private PulseAudio (run under tests/support/pulse.sh)";
    auto beeper = make_portaudio_beeper();
    for (const auto& tone : sounds::CUES) {
        const auto samples = record([&] { beeper->beep(tone.freq, tone.dur_ms); });
        ASSERT_GT(samples.size(), RATE / 2) << "the monitor recorded nothing";
        // Pitch: the cue's frequency carries far more energy than any other cue's.
        const double own = goertzel_power(samples, tone.freq);
        for (const auto& other : sounds::CUES) {
            if (other.freq != tone.freq) {
                EXPECT_GT(own, 20 * goertzel_power(samples, other.freq)) << tone.freq << " Hz vs " << other.freq;
            }
        }
        // Length: from the first to the last loud sample.
        std::size_t first = samples.size(), last = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (std::fabs(samples[i]) > 0.05f) {
                first = std::min(first, i);
                last = i;
            }
        }
        ASSERT_LT(first, last) << tone.freq << " Hz: no tone in the recording";
        const double ms = (last - first) * 1000.0 / RATE;
        EXPECT_NEAR(ms, tone.dur_ms, 25) << tone.freq << " Hz";
    }
}

TEST(Beep, WithoutAnAudioServerTheCuesAreSilentAndNeverFail)
{
    if (std::getenv("TALVORO_TEST_SINK"))
        GTEST_SKIP() << "an audio server is running";
    auto beeper = make_portaudio_beeper();
    try {
        beeper->beep(880, 30);  // silent, or a failure that the cue swallows
    } catch (const std::runtime_error&) {
    }
    // Through the cue: on its own thread, never failing, printing nothing.
    auto done = std::make_shared<test::RecordingBeeper>();
    testing::internal::CaptureStdout();
    sounds::error(beeper);
    sounds::done(done);  // a later cue still plays
    ASSERT_TRUE(done->wait_beeps(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
