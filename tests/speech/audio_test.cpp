// The recorder on real PortAudio. Under tests/support/pulse.sh the default microphone is a
// private PulseAudio null sink's monitor: a tone played into the sink must come back with its
// length and energy. Without an audio server the no-device path is checked instead.
#include "audio.h"
#include "speech_test_support.h"
#include "input_device.h"
#include "polling.h"

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace talvoro;

namespace {

double rms(const AudioBuffer& a, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, a.size());
    if (to <= from)
        return 0.0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(a[i]) * a[i];
    return std::sqrt(sum / double(to - from));
}

// Waits until the recording holds `seconds` of audio, counted in its own samples: on a busy
// machine they come later, but they come.
bool wait_recorded(Recorder& r, double seconds)
{
    return test::eventually([&] { return double(r.recorded_so_far().size()) >= seconds * SAMPLE_RATE; });
}

// Waits until the end of a tone has come through: the recording holds `seconds` of its own
// samples after its last loud one.
bool wait_quiet_after_tone(Recorder& r, double seconds)
{
    return test::eventually([&] {
        const AudioBuffer a = r.recorded_so_far();
        const auto last = std::find_if(a.rbegin(), a.rend(), [](float s) { return std::fabs(s) > 0.25f; });
        return last != a.rend() && double(last - a.rbegin()) >= seconds * SAMPLE_RATE;
    });
}

TEST(Recorder, NeverStartedGivesNothing)
{
    Recorder r;
    EXPECT_FALSE(r.is_recording());
    EXPECT_EQ(r.get_level(), 0.0f);
    EXPECT_TRUE(r.stop().empty());
    EXPECT_EQ(r.samplerate, SAMPLE_RATE);
}

TEST(Recorder, BlocksAreJoinedInOrderAndTheLevelIsTheLatestPeak)
{
    Recorder r;
    const float a[] = {0.1f, -0.7f, 0.2f};
    const float b[] = {0.05f, 0.3f};
    r._on_block(a, 3);
    r._on_block(b, 0);  // zero frames: nothing stored, level unchanged
    r._on_block(b, 2);
    EXPECT_EQ(r.get_level(), 0.0f) << "hidden while no stream is held";
    EXPECT_EQ(r.stop(), (AudioBuffer{0.1f, -0.7f, 0.2f, 0.05f, 0.3f}));
    EXPECT_TRUE(r.stop().empty()) << "stop hands the blocks over once";
}

TEST(Recorder, SamplesArrivingWhileMutedAndInTheTailAreSilence)
{
    Recorder r;
    const AudioBuffer block(10, 0.5f);
    r._on_block(block.data(), 4);  // before the mute: kept
    r.mute();
    r._on_block(block.data(), 6);
    r.unmute(std::chrono::milliseconds(1));  // 16 samples more at 16 kHz
    r._on_block(block.data(), 10);
    r._on_block(block.data(), 10);
    const AudioBuffer got = r.stop();
    ASSERT_EQ(got.size(), 30u);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], i < 4 || i >= 26 ? 0.5f : 0.0f) << i;
    EXPECT_FALSE(r.wait_for_audio(std::chrono::milliseconds(1))) << "no recording runs";
}

// A device is chosen by its index (as stored before names) or by its name; anything else is the
// system default.
TEST(Recorder, DeviceIsAWholeNumberOrAName)
{
    Recorder r;
    r.set_device(Json(3));
    EXPECT_EQ(r.device(), 3);
    r.set_device(Json(2.0));
    EXPECT_EQ(r.device(), 2.0);
    for (const char* name : {"3", "USB microphone", "Microphone (Windows WASAPI)"}) {
        r.set_device(Json(name));
        EXPECT_EQ(r.device(), name);
    }
    for (const Json& other : {Json(), Json(1.5), Json::array(), Json(true)}) {
        r.set_device(Json(1));
        r.set_device(other);
        EXPECT_TRUE(r.device().is_null()) << other.dump();
    }
}

TEST(Recorder, DeviceThatDoesNotExistFailsTheStart)
{
    Recorder r(SAMPLE_RATE, 9999);
    try {
        r.start();
        FAIL() << "started on a device that does not exist";
    } catch (const std::exception& e) {
        const std::string msg = e.what();
        // Without an audio system at all the bring-up itself fails; both are start failures.
        EXPECT_TRUE(msg.find("no audio device with index 9999") != std::string::npos ||
                    msg.find("cannot start the audio system") != std::string::npos)
            << msg;
    }
    EXPECT_FALSE(r.is_recording());
    EXPECT_EQ(r.get_level(), 0.0f);
    EXPECT_TRUE(r.stop().empty());
}

TEST(NoDevice, StartFailsAndLeavesNoStream)
{
    if (test::has_input_device())
        GTEST_SKIP() << "an input device exists here (run without an audio server for this case)";
    Recorder r;
    EXPECT_THROW(r.start(), std::runtime_error);
    EXPECT_FALSE(r.is_recording());
    EXPECT_TRUE(r.stop().empty());
}

class Microphone : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink = qEnvironmentVariable("TALVORO_TEST_SINK");
        if (sink.isEmpty())
            GTEST_SKIP() << "no private audio server (run under tests/support/pulse.sh)";
        if (!test::has_input_device())
            GTEST_SKIP() << "PortAudio lists no input device";
        tone = dir.filePath("tone.wav");
        QProcess sox;
        sox.start("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "1.5", "sine", "440", "vol", "0.5"});
        if (!sox.waitForFinished(20000) || sox.exitCode() != 0)
            GTEST_SKIP() << "sox cannot make the test tone";
    }
    void play()
    {
        QProcess p;
        p.start("paplay", {"--device=" + sink, tone});
        ASSERT_TRUE(p.waitForFinished(20000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    QTemporaryDir dir;
    QString sink, tone;
};

TEST_F(Microphone, RecordsWhatIsPlayedWithItsLengthAndEnergy)
{
    Recorder r;
    EXPECT_FALSE(r.first_samples_at().has_value());
    r.start();
    EXPECT_TRUE(r.is_recording());
    ASSERT_TRUE(r.wait_for_audio(std::chrono::seconds(test::GENEROUS_SECONDS))) << "the microphone never delivered";
    EXPECT_TRUE(r.first_samples_at().has_value());
    float peak_seen = 0.0f;
    std::atomic<bool> played_all{false};
    std::thread player([&] {
        play();
        played_all = true;
    });
    while (!played_all) {
        peak_seen = std::max(peak_seen, r.get_level());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    player.join();
    const AudioBuffer so_far = r.recorded_so_far();  // as the look-ahead reads it, while recording
    EXPECT_TRUE(wait_quiet_after_tone(r, 0.3)) << "the end of the tone never came through";
    const AudioBuffer audio = r.stop();
    EXPECT_FALSE(r.is_recording());
    ASSERT_GT(so_far.size(), 0u);
    ASSERT_LT(so_far.size(), audio.size()) << "the recording went on after the look";
    EXPECT_TRUE(std::equal(so_far.begin(), so_far.end(), audio.begin())) << "the look is not the recording's start";
    EXPECT_EQ(r.get_level(), 0.0f) << "0 once stopped, even after a loud recording";
    EXPECT_GT(peak_seen, 0.3f) << "the live level follows the tone";

    const AudioBuffer played = test::read_wav(tone);
    ASSERT_EQ(played.size(), 24000u);
    // The recording spans the whole tone (1.5 s) plus the time around it.
    EXPECT_GE(audio.size(), played.size());
    std::size_t loud = 0;
    for (float s : audio)
        if (std::fabs(s) > 0.25f)
            ++loud;
    // A 0.5 sine is above 0.25 for two thirds of its samples.
    EXPECT_NEAR(double(loud), 2.0 / 3.0 * double(played.size()), 0.15 * double(played.size()));
    float max = 0;
    for (float s : audio)
        max = std::max(max, std::fabs(s));
    EXPECT_NEAR(max, 0.5f, 0.08f);
}

TEST_F(Microphone, SecondCycleReturnsOnlyTheSecondRecording)
{
    Recorder r;
    r.start();
    play();
    const AudioBuffer first = r.stop();
    ASSERT_GT(rms(first), 0.1);
    r.start();
    EXPECT_TRUE(wait_recorded(r, 0.5));
    const AudioBuffer second = r.stop();
    EXPECT_LT(rms(second), 0.01) << "no trace of the tone of the first cycle";
    EXPECT_GT(second.size(), 0u);
    EXPECT_LT(second.size(), first.size());
}

TEST_F(Microphone, ADeviceChangeTakesEffectAtTheNextStart)
{
    Recorder r;
    r.start();
    r.set_device(Json(9999));
    EXPECT_TRUE(r.is_recording());
    EXPECT_TRUE(wait_recorded(r, 0.2));
    EXPECT_GT(r.stop().size(), 0u) << "the running stream kept its device";
    EXPECT_THROW(r.start(), std::runtime_error);
    EXPECT_FALSE(r.is_recording());
    r.set_device(Json());
    r.start();
    EXPECT_TRUE(r.is_recording()) << "a failed start leaves a clean recorder";
    r.stop();
}

TEST_F(Microphone, StartThenStopAtOnceIsEmptyOrShort)
{
    Recorder r;
    r.start();
    EXPECT_EQ(r.get_level(), 0.0f);
    const AudioBuffer a = r.stop();
    EXPECT_LT(a.size(), 16000u);
}

}  // namespace
