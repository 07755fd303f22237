// The recorder on real PortAudio with a private PulseAudio server of the test's own
// (tests/support/pulse.sh start), so that the server can also go away in the middle of a
// recording, as a headset that is pulled out.
//
// TALVORO_MIC_SECONDS sets the length of the long recording (default 20 s; the figure in the
// notes was measured with 600).
#include "audio.h"
#include "input_device.h"
#include "speech_test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <vector>

using namespace talvoro;
using Clock = std::chrono::steady_clock;

namespace {

QString pulse_script() { return qEnvironmentVariable("TALVORO_TEST_SUPPORT") + "/pulse.sh"; }

int run(const QStringList& args, QString* out = nullptr, int timeout_ms = 30000)
{
    QProcess p;
    p.start(pulse_script(), args);
    if (!p.waitForFinished(timeout_ms))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitCode();
}

// A WAV file of 16-bit mono PCM at 16 kHz.
void write_pcm16(const QString& path, const std::vector<std::int16_t>& pcm)
{
    const std::size_t samples = pcm.size();
    QByteArray wav;
    auto put32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples * 2);
    wav.append("RIFF");
    put32(36 + bytes);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    put32(32000);
    put16(2);
    put16(16);
    wav.append("data");
    put32(bytes);
    wav.append(reinterpret_cast<const char*>(pcm.data()), static_cast<qsizetype>(bytes));
    test::write_file(path, wav);
}

// 16-bit mono PCM at 16 kHz: samples that never repeat in a pattern and are never zero, so the
// clip can be found in the recording and compared sample for sample.
void write_clip(const QString& path, std::size_t samples, std::vector<std::int16_t>& pcm)
{
    pcm.resize(samples);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < samples; ++i) {
        x = x * 1664525u + 1013904223u;
        const int v = static_cast<int>((x >> 16) % 20000) - 10000;  // about -10000..10000
        pcm[i] = static_cast<std::int16_t>(v == 0 ? 1 : v);
    }
    write_pcm16(path, pcm);
}

class MicrophoneStream : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (qEnvironmentVariable("TALVORO_TEST_SUPPORT").isEmpty() || QStandardPaths_missing())
            return;
        dir = new QTemporaryDir;
        QString env;
        if (run({"start", dir->filePath("pulse"), "--owner", QString::number(QCoreApplication::applicationPid())},
                &env) != 0)
            return;
        for (const QString& line : env.split('\n', Qt::SkipEmptyParts))
            qputenv(line.section('=', 0, 0).toUtf8().constData(), line.section('=', 1).toUtf8());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        up = true;
    }
    static void TearDownTestSuite()
    {
        if (dir)
            run({"stop", dir->filePath("pulse")});
        delete dir;
        dir = nullptr;
    }
    static bool QStandardPaths_missing()
    {
        for (const char* tool : {"pulseaudio", "pacat", "paplay", "pactl"})
            if (QProcess::execute("sh", {"-c", QStringLiteral("command -v %1 >/dev/null").arg(tool)}) != 0)
                return true;
        return false;
    }
    void SetUp() override
    {
        if (!up)
            GTEST_SKIP() << "no private audio server (needs pulseaudio; run through ctest)";
        if (!server_running()) {
            QString ignored;
            ASSERT_EQ(run({"start", dir->filePath("pulse"), "--owner", QString::number(QCoreApplication::applicationPid())},
                          &ignored),
                      0);
        }
        if (!test::has_input_device())
            GTEST_SKIP() << "PortAudio lists no input device";
    }
    static bool server_running() { return QFile::exists(dir->filePath("pulse/pids")); }
    static void play(const QString& wav) { ASSERT_EQ(run({"play", dir->filePath("pulse"), wav}, nullptr, 3600 * 1000), 0); }
    static void stop_server() { ASSERT_EQ(run({"stop", dir->filePath("pulse")}), 0); }

    static inline QTemporaryDir* dir = nullptr;
    static inline bool up = false;
    QTemporaryDir files;
};

// The stream delivers samples, and has for a moment: what is played from now on is recorded
// from its first sample.
void wait_until_capturing(Recorder& r)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (r.recorded_so_far().size() < SAMPLE_RATE / 4 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Writes a clip of `samples` to `path` and starts `r`, which then hears what is played.
std::vector<std::int16_t> start_to_hear(Recorder& r, const QString& path, std::size_t samples)
{
    std::vector<std::int16_t> pcm;
    write_clip(path, samples, pcm);
    r.start();
    wait_until_capturing(r);
    return pcm;
}

// Where the clip is in the recording: `at` is the recording's sample that holds the clip's sample
// `skipped`. The audio server drops a few samples when a playback starts (measured: 2), so the
// clip is looked for from any of its first 64 samples on.
struct Found {
    std::ptrdiff_t at = -1;
    std::size_t skipped = 0;
};
Found find_clip(const AudioBuffer& recording, const std::vector<std::int16_t>& pcm)
{
    std::size_t first = 0;
    while (first < recording.size() && recording[first] == 0.0f)
        ++first;
    const std::size_t probe = 64;
    for (std::size_t skipped = 0; skipped < 64 && skipped + probe <= pcm.size(); ++skipped) {
        if (first + probe > recording.size())
            break;
        bool same = true;
        for (std::size_t k = 0; k < probe && same; ++k)
            same = recording[first + k] == static_cast<float>(pcm[skipped + k]) / 32768.0f;
        if (same)
            return {static_cast<std::ptrdiff_t>(first), skipped};
    }
    return {};
}

TEST_F(MicrophoneStream, ALongRecordingReadAllAlongAtLoadLosesNoSample)
{
    const double seconds = qEnvironmentVariableIsSet("TALVORO_MIC_SECONDS")
                               ? qEnvironmentVariable("TALVORO_MIC_SECONDS").toDouble()
                               : 20.0;
    ASSERT_GT(seconds, 0.5);
    std::vector<std::int16_t> pcm;
    const QString clip = files.filePath("clip.wav");
    write_clip(clip, static_cast<std::size_t>(seconds * SAMPLE_RATE), pcm);

    // Busy threads on up to four cores, and a reader that copies the recording so far as often
    // as the work ahead does, the whole time.
    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u); ++i)
        load.emplace_back([&] {
            volatile double sink = 0;
            while (!done)
                for (int k = 0; k < 100000; ++k)
                    sink = sink + std::sqrt(double(k));
        });
    Recorder r;
    r.start();
    std::size_t reads = 0, longest_read_ms = 0, last_size = 0;
    bool grew_in_order = true;
    std::thread reader([&] {
        while (!done) {
            const auto t0 = Clock::now();
            const AudioBuffer so_far = r.recorded_so_far();
            longest_read_ms = std::max<std::size_t>(
                longest_read_ms, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
            grew_in_order = grew_in_order && so_far.size() >= last_size;
            last_size = so_far.size();
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    wait_until_capturing(r);
    play(clip);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server's latency, and a bit
    const AudioBuffer audio = r.stop();
    done = true;
    reader.join();
    for (std::thread& t : load)
        t.join();

    std::cout << "[ note ] " << seconds << " s recorded, " << reads << " copies of the recording so far, made outside the lock, the longest "
              << longest_read_ms << " ms\n";
    EXPECT_TRUE(grew_in_order);
    ASSERT_GE(audio.size(), pcm.size());
    const Found found = find_clip(audio, pcm);
    ASSERT_GE(found.at, 0) << "the clip's beginning is not in the recording";
    const auto at = static_cast<std::size_t>(found.at);
    const std::size_t rest = pcm.size() - found.skipped;
    std::cout << "[ note ] the clip starts at sample " << at << " of the recording, its first " << found.skipped
              << " samples dropped by the server's playback start\n";
    ASSERT_LE(at + rest, audio.size()) << "the recording ends inside the clip";
    std::size_t first_difference = rest;
    for (std::size_t i = 0; i < rest && first_difference == rest; ++i)
        if (audio[at + i] != static_cast<float>(pcm[found.skipped + i]) / 32768.0f)
            first_difference = i;
    EXPECT_EQ(first_difference, rest) << "the recording differs from the clip from its sample " << first_difference
                                      << " (" << double(first_difference) / SAMPLE_RATE << " s) on";
}

// The audio server's process, as pulse.sh recorded it.
pid_t server_pid(const QString& dir)
{
    const QString pids = QString::fromUtf8(test::read_file(dir + "/pids"));
    for (const QString& line : pids.split('\n', Qt::SkipEmptyParts))
        if (line.startsWith("pulseaudio "))
            return static_cast<pid_t>(line.section(' ', 1).toInt());
    return 0;
}

struct Loss {
    const char* name;
    int signal;  // sent to the server; 0: the server is stopped as pulse.sh stops it
};

class MicrophoneLoss : public MicrophoneStream, public ::testing::WithParamInterface<Loss> {};

TEST_P(MicrophoneLoss, AMicrophoneThatVanishesMidRecordingStillStopsAtOnceWithWhatWasRecorded)
{
    Recorder r;
    const QString clip = files.filePath("clip.wav");
    const std::vector<std::int16_t> pcm = start_to_hear(r, clip, SAMPLE_RATE * 2);
    play(clip);
    // The microphone is gone (or hangs) while the stream runs.
    const pid_t server = server_pid(dir->filePath("pulse"));
    ASSERT_GT(server, 0);
    if (GetParam().signal == 0)
        stop_server();
    else
        ::kill(server, GetParam().signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    const AudioBuffer audio = r.stop();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    std::cout << "[ note ] " << GetParam().name << ": stop took " << took << " s\n";
    if (GetParam().signal == SIGSTOP) {
        ::kill(server, SIGCONT);
        stop_server();
    } else if (GetParam().signal != 0) {
        stop_server();  // what is left of it
    }
    EXPECT_FALSE(r.is_recording());
    // The stop is meant to take under a second; a loaded machine gets slack, a stream stop that
    // waits for the vanished device takes about 20 s.
    EXPECT_LT(took, 5.0);
    // What was recorded before the server went is kept.
    const Found found = find_clip(audio, pcm);
    ASSERT_GE(found.at, 0) << "the clip is not in what stop returned (" << audio.size() << " samples)";
    EXPECT_GE(audio.size() - static_cast<std::size_t>(found.at), pcm.size() / 2);

    // Once a server is back, the next recording works.
    QString ignored;
    ASSERT_EQ(run({"start", dir->filePath("pulse"), "--owner", QString::number(QCoreApplication::applicationPid())}, &ignored), 0);
    r.start();
    wait_until_capturing(r);
    play(clip);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(find_clip(r.stop(), pcm).at, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, MicrophoneLoss,
                         ::testing::Values(Loss{"the server ends", 0}, Loss{"the server is killed", SIGKILL},
                                           Loss{"the server hangs", SIGSTOP}),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                             return std::string(info.param.signal == 0 ? "Ends" : info.param.signal == SIGKILL ? "Killed" : "Hangs");
                         });

// The microphone is pulled out while it is heard: everything it delivered up to then is kept,
// sample for sample, and the stop returns at once.
TEST_F(MicrophoneStream, AMicrophoneUnpluggedMidRecordingKeepsAllItDeliveredBeforeIt)
{
    Recorder r;
    const QString clip = files.filePath("clip.wav");
    const std::vector<std::int16_t> pcm = start_to_hear(r, clip, SAMPLE_RATE * 4);
    std::thread player([&] { run({"play", dir->filePath("pulse"), clip}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const std::size_t before_unplug = r.recorded_so_far().size();
    ASSERT_EQ(run({"unplug", dir->filePath("pulse")}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = Clock::now();
    const AudioBuffer audio = r.stop();
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    player.join();
    stop_server();  // the next test starts one with its microphone
    std::cout << "[ note ] unplugged: stop took " << took << " s; " << before_unplug << " samples before the unplug, "
              << audio.size() << " returned\n";
    EXPECT_LT(took, 5.0);
    EXPECT_GE(audio.size(), before_unplug);
    const Found found = find_clip(audio, pcm);
    ASSERT_GE(found.at, 0) << "the clip is not in what stop returned (" << audio.size() << " samples)";
    const auto at = static_cast<std::size_t>(found.at);
    // What came after the unplug is the server's and may be silence: the test is on what came
    // before it.
    ASSERT_GT(before_unplug, at);
    const std::size_t kept = std::min(before_unplug - at, pcm.size() - found.skipped);
    // The clip played for most of the 2 s before the unplug (its start takes a moment).
    EXPECT_GE(kept, static_cast<std::size_t>(SAMPLE_RATE)) << kept << " samples of the clip kept";
    std::size_t same = 0;
    while (same < kept && audio[at + same] == static_cast<float>(pcm[found.skipped + same]) / 32768.0f)
        ++same;
    EXPECT_EQ(same, kept) << "what was kept differs from the clip from its sample " << same << " on";
}

TEST(SampleBlocks, CopiesAnyPrefixAcrossBlockEdges)
{
    SampleBlocks blocks;
    std::vector<float> all;
    const std::size_t sizes[] = {1, SampleBlocks::BLOCK_SAMPLES - 1, 1, 3 * SampleBlocks::BLOCK_SAMPLES + 5, 7};
    for (std::size_t n : sizes) {
        std::vector<float> part(n);
        for (float& v : part)
            v = static_cast<float>(all.size() + (&v - part.data()));
        all.insert(all.end(), part.begin(), part.end());
        EXPECT_EQ(blocks.write(part.data(), n), all.size());
    }
    for (std::size_t n : {std::size_t(0), std::size_t(1), SampleBlocks::BLOCK_SAMPLES, SampleBlocks::BLOCK_SAMPLES + 1,
                          all.size() - 1, all.size()})
        EXPECT_EQ(blocks.copy(n), AudioBuffer(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n))) << n;
}

// ---- rates and names --------------------------------------------------------------------------

// A sweep from 200 Hz to 6 kHz: below where the resampler starts to filter, and never the same
// twice, so that it is found in a recording at one place only.
std::vector<std::int16_t> write_sweep(const QString& path, double seconds)
{
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * SAMPLE_RATE));
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double hz = 200 + (6000 - 200) * static_cast<double>(i) / static_cast<double>(pcm.size());
        phase += 2 * M_PI * hz / SAMPLE_RATE;
        pcm[i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(phase)));
    }
    write_pcm16(path, pcm);
    return pcm;
}

// The highest normalised correlation of `clip` with the recording at any place.
double best_match(const AudioBuffer& recording, const std::vector<std::int16_t>& clip)
{
    double clip_energy = 0;
    for (std::int16_t x : clip)
        clip_energy += static_cast<double>(x) * x;
    double best = 0;
    for (std::size_t at = 0; at + clip.size() <= recording.size(); ++at) {
        double dot = 0, energy = 0;
        for (std::size_t k = 0; k < clip.size(); ++k) {
            dot += static_cast<double>(recording[at + k]) * clip[k];
            energy += static_cast<double>(recording[at + k]) * recording[at + k];
        }
        if (energy > 0)
            best = std::max(best, dot / std::sqrt(energy * clip_energy));
    }
    return best;
}

// A microphone whose source runs at 48 kHz only records what it hears at 16 kHz (where the audio
// server converts) and at the device's own rate through the resampler. (The audio server
// converts any rate a stream asks for, so here the device's own rate is asked for on purpose;
// WASAPI's refusal of 16 kHz needs Windows.)
TEST_F(MicrophoneStream, ASourceAt48kHzRecordsAtSixteenAndAtTheDevicesOwnRate)
{
    const test::ScopedEnv source("PULSE_SOURCE", QByteArray("talvoro_mic48.monitor"));
    const QString clip = files.filePath("sweep.wav");
    const std::vector<std::int16_t> sweep = write_sweep(clip, 0.5);
    // The server's own conversions (into the sink, out of its monitor) blur the sweep a little,
    // more or less from run to run (0.89-0.99 either way); a stream at a wrong rate or with gaps
    // at its blocks' edges does not match at all.
    for (bool own_rate : {false, true}) {
        SCOPED_TRACE(own_rate ? "at the device's rate" : "at 16 kHz");
        Recorder r;
        r._at_device_rate = own_rate;
        r.start();
        wait_until_capturing(r);
        ASSERT_EQ(run({"play", dir->filePath("pulse"), clip, "talvoro_mic48"}), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const AudioBuffer got = r.stop();
        if (own_rate)
            EXPECT_NE(r.device_rate(), SAMPLE_RATE);
        else
            EXPECT_EQ(r.device_rate(), SAMPLE_RATE);
        const double match = best_match(got, sweep);
        std::cout << "[ note ] opened at " << r.device_rate() << " Hz: the sweep heard at a correlation of " << match << "\n";
        EXPECT_GT(match, 0.8);
    }
}

// The microphone chosen by its row's name, or by the index stored before names, records; a name
// that no device has fails the start and says which.
TEST_F(MicrophoneStream, AMicrophoneChosenByNameOrOldIndexRecords)
{
    const std::vector<AudioDevice> devices = query_devices();
    const auto pulse = std::find_if(devices.begin(), devices.end(),
                                    [](const AudioDevice& d) { return d.max_input_channels > 0 && d.name == "pulse"; });
    if (pulse == devices.end())
        GTEST_SKIP() << "PortAudio lists no device named pulse";
    for (const Json& choice : {Json(input_label(devices, *pulse).toStdString()), Json(pulse->index)}) {
        SCOPED_TRACE(choice.dump());
        Recorder r(SAMPLE_RATE, choice);
        r.start();
        wait_until_capturing(r);
        EXPECT_GE(r.stop().size(), static_cast<std::size_t>(SAMPLE_RATE / 4));
    }
    Recorder missing(SAMPLE_RATE, Json("USB Headset (Windows WASAPI)"));
    try {
        missing.start();
        FAIL() << "started on a device that is not there";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("no audio device named 'USB Headset (Windows WASAPI)'"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(missing.is_recording());
}

}  // namespace
