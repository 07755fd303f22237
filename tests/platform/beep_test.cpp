// The beep outside Windows: a real tone through PortAudio's default output. With a private
// PulseAudio (tests/support/pulse.sh) the tone is recorded from the sink's monitor and its pitch
// and length checked; with no audio server the beep is silent and nothing fails.
#include "fake_platform.h"
#include "sounds.h"
#include "x11/portaudio_beeper.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

constexpr double RATE = 16000.0;

// How many samples the recording file holds so far.
std::size_t recorded(const std::string& file)
{
    return static_cast<std::size_t>(QFileInfo(QString::fromStdString(file)).size()) / sizeof(float);
}

// Waits until the recording holds `count` samples. The sink runs in its own time whatever the
// machine does (pulse.sh keeps a silent stream playing into it), so the samples come without end;
// the deadline only ends a recording that never starts.
bool wait_for_samples(const std::string& file, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (recorded(file) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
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
        // The recording stream is up once the monitor's samples arrive.
        if (!wait_for_samples(file, static_cast<std::size_t>(RATE / 10)))
            return samples;
        play();
        // The tail of the tone reaches the monitor: half a second more of the sink's own time,
        // counted in the recording's samples.
        wait_for_samples(file, recorded(file) + static_cast<std::size_t>(RATE / 2));
    }
    std::ifstream in(file, std::ios::binary);
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        samples.push_back(v);
    return samples;
}

// The samples the tone is heard in: those within half a period of a loud one. On a busy machine
// the beep's stream can run dry for a moment, and the sink then plays silence in the middle of
// the tone; the span from the first to the last loud sample would count such gaps, and a spectrum
// of the whole recording would be smeared by the clicks at their edges.
std::vector<bool> heard(const std::vector<float>& samples, int freq)
{
    const auto half = static_cast<std::size_t>(std::ceil(RATE / freq / 2));
    std::vector<bool> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.05f) {
            for (std::size_t j = i > half ? i - half : 0; j <= std::min(samples.size() - 1, i + half); ++j)
                out[j] = true;
        }
    }
    return out;
}

double heard_ms(const std::vector<bool>& heard)
{
    return static_cast<double>(std::count(heard.begin(), heard.end(), true)) * 1000.0 / RATE;
}

// The pitch of what is heard, from the times of its zero crossings (two a period), each placed
// between its two samples. A gap makes one long interval; only intervals near the typical one count.
double heard_hz(const std::vector<float>& samples, const std::vector<bool>& heard)
{
    std::vector<double> crossings;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float a = samples[i - 1], b = samples[i];
        if (heard[i - 1] && heard[i] && (a < 0) != (b < 0))
            crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
    }
    std::vector<double> intervals;
    for (std::size_t k = 1; k < crossings.size(); ++k)
        intervals.push_back(crossings[k] - crossings[k - 1]);
    if (intervals.empty())
        return 0.0;
    std::vector<double> sorted = intervals;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    double sum = 0;
    int count = 0;
    for (double d : intervals) {
        if (d > 0.75 * typical && d < 1.25 * typical) {
            sum += d;
            ++count;
        }
    }
    return RATE / (2 * sum / count);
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
        const std::vector<bool> tone_heard = heard(samples, tone.freq);
        const double ms = heard_ms(tone_heard);
        const double hz = heard_hz(samples, tone_heard);
        std::printf("  %d Hz for %d ms: heard %.1f Hz for %.1f ms\n", tone.freq, tone.dur_ms, hz, ms);
        ASSERT_GT(ms, 0) << tone.freq << " Hz: no tone in the recording";
        // Pitch: the cue's own, within 5 %; the two closest cues are 17 % apart.
        EXPECT_NEAR(hz, tone.freq, 0.05 * tone.freq);
        // Length: the samples the tone is heard in.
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
