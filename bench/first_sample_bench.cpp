// The press to the microphone's first samples, and where the start cue lands in the recording.
// Run on an audio server whose default output the default microphone hears, as
// tests/support/pulse.sh makes one:  pulse.sh -- first_sample_bench [--runs N] [--prepared]
// --prepared brings the audio system up ahead, as the program does at start-up, 3 s before the
// first press.
// For each run the recorder is started as a press starts it; the figures are the time until
// start() returns (the device is open) and until the first samples arrive. Then the start cue as
// the controller plays it: where its tone is heard in the recording, counted from the moment the
// cue began and from the moment it had played, without the mute and with it.
#include "audio.h"
#include "sounds.h"
#include "start_cue.h"
#include "x11/portaudio_beeper.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

using namespace talvoro;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void print_spread(const char* what, std::vector<double> v)
{
    if (v.empty()) {
        std::printf("%-46s no figures\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-46s median %6.1f  p90 %6.1f  max %6.1f ms  (%zu runs)\n", what, v[v.size() / 2],
                v[std::min(v.size() - 1, v.size() * 9 / 10)], v.back(), v.size());
}

// The windows of 10 ms (hopped by 5 ms) in which the cue's pitch stands out: first and last, in
// samples; {-1, -1} when none does.
std::pair<long, long> tone_span(const AudioBuffer& audio, double freq)
{
    constexpr std::size_t WINDOW = SAMPLE_RATE / 100;
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * freq / SAMPLE_RATE);
    long first = -1, last = -1;
    for (std::size_t at = 0; at + WINDOW <= audio.size(); at += WINDOW / 2) {
        double s1 = 0, s2 = 0;
        for (std::size_t i = at; i < at + WINDOW; ++i) {
            const double s0 = audio[i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double amplitude = 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / WINDOW;
        if (amplitude > 0.02) {
            if (first < 0)
                first = static_cast<long>(at);
            last = static_cast<long>(at + WINDOW);
        }
    }
    return {first, last};
}

double samples_ms(long n)
{
    return 1000.0 * static_cast<double>(n) / SAMPLE_RATE;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 20;
    if (const auto i = args.indexOf("--runs"); i >= 0 && i + 1 < args.size())
        runs = args[i + 1].toInt();
    const double cue_freq = sounds::CUES[0].freq;  // the start cue
    if (args.contains("--prepared")) {
        prepare_audio_system();
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }

    std::vector<double> opened, first, later_first;
    for (int r = 0; r < runs; ++r) {
        Recorder mic;
        const auto press = Clock::now();
        try {
            mic.start();
        } catch (const std::exception& e) {
            std::printf("no microphone: %s\n", e.what());
            return 1;
        }
        opened.push_back(ms(Clock::now() - press));
        if (mic.wait_for_audio(std::chrono::seconds(10)) && mic.first_samples_at()) {
            first.push_back(ms(*mic.first_samples_at() - press));
            if (r > 0)
                later_first.push_back(first.back());
        }
        mic.stop();
    }
    std::printf("press -> first samples (the first run%s: %.1f ms)\n",
                args.contains("--prepared") ? ", the audio system up ahead" : " brings the audio system up",
                first.empty() ? 0.0 : first[0]);
    print_spread("  start() returns (the device is open)", opened);
    print_spread("  first samples arrive", first);
    print_spread("  first samples arrive, after the first run", later_first);

    const std::shared_ptr<Beeper> beeper = make_portaudio_beeper();
    std::vector<double> heard_from, heard_until, after_played, played_in;
    for (int r = 0; r < runs; ++r) {
        Recorder mic;
        mic.start();
        if (!mic.wait_for_audio(std::chrono::seconds(10)))
            continue;
        const long began = static_cast<long>(mic.recorded_so_far().size());
        const auto t0 = Clock::now();
        sounds::play_now(beeper, Cue::Start);
        played_in.push_back(ms(Clock::now() - t0));
        const long played = static_cast<long>(mic.recorded_so_far().size());
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto [from, until] = tone_span(mic.stop(), cue_freq);
        if (from < 0)
            continue;
        heard_from.push_back(samples_ms(from - began));
        heard_until.push_back(samples_ms(until - began));
        after_played.push_back(samples_ms(until - played));
    }
    std::printf("\nthe start cue (%d ms of %d Hz) heard by the microphone, without the mute\n", sounds::CUES[0].dur_ms,
                sounds::CUES[0].freq);
    print_spread("  the cue's call returns, after it began", played_in);
    print_spread("  heard from, after the cue began", heard_from);
    print_spread("  heard until, after the cue began", heard_until);
    print_spread("  heard until, after the cue had played", after_played);

    int loud_runs = 0, done = 0;
    std::vector<double> cue_starts;
    for (int r = 0; r < runs; ++r) {
        Recorder mic;
        const auto press = Clock::now();
        mic.start();
        {
            StartCue cue(mic, [&] {
                cue_starts.push_back(ms(Clock::now() - press));
                sounds::play_now(beeper, Cue::Start);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            cue.finish();
        }
        const AudioBuffer audio = mic.stop();
        ++done;
        if (tone_span(audio, cue_freq).first >= 0)
            ++loud_runs;
    }
    std::printf("\nwith the mute (%lld ms from the cue's start, %lld ms after it has played at the least): the tone is "
                "heard in %d of %d recordings\n",
                static_cast<long long>(CUE_QUIET_SPAN.count()), static_cast<long long>(CUE_ECHO_TAIL.count()), loud_runs,
                done);
    print_spread("  press -> the cue starts", cue_starts);
    return 0;
}
