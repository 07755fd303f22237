// The wait after the second press with and without transcription ahead: a recording of speech
// followed by a pause of P seconds (the user reaching for the hotkey) arrives in real time, the
// controller's looker hands it over as it grows, and at its end the whole recording is
// transcribed as a dictation does it. Printed: the median time from the end of the recording to
// the text (the transcription stage of "release to text"), whether the text came from the work
// ahead, and the processor time spent while recording. Also the cost of one look at recordings
// of several lengths: the filter over all of it, and over what came since the last look.
//   look_ahead_bench [--model ggml.bin] [--clip file.wav] [--speech S] [--threads N] [--runs N]
//                    [--pauses 0.2,0.4,...]
// Defaults: the base.en test model (weightless: it says nothing, so nothing is made ahead; give
// trained weights), jfk.wav's first 5.2 s up to its last sound, 2 threads, 3 runs.
#include "bench_support.h"
#include "hub_client.h"
#include "look_ahead.h"
#include "looked_ahead_dictation.h"
#include "real_time_clip.h"
#include "transcriber.h"
#include "voice_activity_stream.h"
#include "wav_file.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cmath>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

using test::RealTimeClip;

struct Dictation {
    double wait_ms = 0;
    double recording_cpu_s = 0;
    bool made_ahead = false;
    QString text;
};

Dictation dictate(Transcriber& t, RealTimeClip& mic, bool look)
{
    Dictation d;
    const double cpu0 = cpu_seconds();
    mic.start();
    std::unique_ptr<AheadLooker> looker;
    if (look) {
        t.open_ahead();
        looker = std::make_unique<AheadLooker>(mic, t, QStringLiteral("en"), true, QString());
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(mic.seconds()));
    // The second press: as the controller does it.
    const auto t0 = Clock::now();
    const AudioBuffer audio = mic.stop();
    if (looker)
        looker->stop();
    d.recording_cpu_s = cpu_seconds() - cpu0;
    d.text = t.transcribe(audio, QStringLiteral("en"), true, QString());
    d.wait_ms = ms_since(t0);
    d.made_ahead = t.last_trace().made_ahead;
    looker.reset();
    t.model()->settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return d;
}

AudioBuffer quiet_room(double seconds)
{
    AudioBuffer out(static_cast<std::size_t>(seconds * SAMPLE_RATE));
    unsigned x = 1;
    for (float& s : out) {
        x = x * 1664525u + 1013904223u;
        s = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.002f;  // about -65 dB below full scale
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString model_path = option(args, "--model", test_model("for-tests-ggml-base.en.bin"));
    const QString vad = test_model("for-tests-silero-v6.2.0-ggml.bin");
    const QString clip = option(args, "--clip", test_data("jfk.wav"));
    const double speech_s = option(args, "--speech", "5.2").toDouble();
    const int threads = option(args, "--threads", "2").toInt();
    const int runs = std::max(1, option(args, "--runs", "3").toInt());
    const QStringList pauses = option(args, "--pauses", "0.2,0.4,0.6,0.8,1.0,1.5").split(',', Qt::SkipEmptyParts);
    if (model_path.isEmpty() || vad.isEmpty() || clip.isEmpty()) {
        std::fprintf(stderr, "usage: look_ahead_bench --model ggml.bin --clip file.wav (no defaults found)\n");
        return 2;
    }
    try {
        quiet_engine_logs();
        // A hub cache holding the model as "base.en" and the filter's model, offline.
        QTemporaryDir cache;
        offline_cache_with(cache.path(), QStringLiteral("base.en"), model_path, vad);
        Transcriber t(QStringLiteral("base.en"), QStringLiteral("cpu"), QStringLiteral("int8"));
        t.n_threads = threads;
        t.load();

        const AudioBuffer audio = test::read_wav(clip).mono_floats();
        auto n = std::min(audio.size(), static_cast<std::size_t>(speech_s * SAMPLE_RATE));
        // The pause is the given one: the clip's own quiet end is cut off (below -35 dB over 30 ms).
        const std::size_t w = SAMPLE_RATE * 30 / 1000;
        while (n > w) {
            double sum = 0;
            for (std::size_t i = n - w; i < n; ++i)
                sum += double(audio[i]) * audio[i];
            if (10 * std::log10(sum / w + 1e-20) > -35)
                break;
            n -= w / 3;
        }
        const AudioBuffer speech(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(n));

        print_machine();
        std::printf("model: %s\n", qPrintable(describe_model(model_path)));
        std::printf("speech: %s, first %.2f s (up to its last sound); threads: %d; median of %d runs; looks every %d ms or less often\n",
                    qPrintable(clip), n / double(SAMPLE_RATE), threads, runs, LOOK_AHEAD_INTERVAL_MS);
        std::printf("%8s %12s %12s %8s %14s %14s  %s\n", "pause s", "off wait ms", "on wait ms", "on/off", "ahead used",
                    "CPU s rec off/on", "same text");
        dictate(t, *std::make_unique<RealTimeClip>(speech), false);  // warm-up
        for (const QString& part : pauses) {
            const double pause = part.toDouble();
            AudioBuffer recording = quiet_room(0.3);
            recording.insert(recording.end(), speech.begin(), speech.end());
            const AudioBuffer tail = quiet_room(pause);
            recording.insert(recording.end(), tail.begin(), tail.end());
            RealTimeClip mic(recording);
            std::vector<double> off, on, cpu_off, cpu_on;
            int used = 0;
            bool same = true;
            for (int i = 0; i < runs; ++i) {
                const Dictation a = dictate(t, mic, false);
                const Dictation b = dictate(t, mic, true);
                off.push_back(a.wait_ms);
                on.push_back(b.wait_ms);
                cpu_off.push_back(a.recording_cpu_s);
                cpu_on.push_back(b.recording_cpu_s);
                used += b.made_ahead ? 1 : 0;
                same = same && a.text == b.text;
            }
            std::printf("%8.1f %12.1f %12.1f %8.2f %11d/%-2d %7.2f/%-6.2f  %s\n", pause, median(off), median(on),
                        median(on) / median(off), used, runs, median(cpu_off), median(cpu_on), same ? "yes" : "NO");
        }

        std::printf("\nthe filter over a recording (its model loaded each time), as a look and a dictation run it:\n");
        AudioBuffer longer;
        while (longer.size() < static_cast<std::size_t>(60 * SAMPLE_RATE))
            longer.insert(longer.end(), audio.begin(), audio.end());
        for (double seconds : {0.5, 5.0, 10.0, 30.0, 60.0}) {
            const AudioBuffer so_far(longer.begin(), longer.begin() + static_cast<std::ptrdiff_t>(seconds * SAMPLE_RATE));
            std::printf("  %5.1f s recorded:", seconds);
            for (int n_threads : {1, threads}) {
                std::vector<double> ms;
                for (int i = 0; i < std::max(3, runs); ++i) {
                    const auto t0 = Clock::now();
                    _speech_stretches(so_far, *t.model()->vad_path, n_threads);
                    ms.push_back(ms_since(t0));
                }
                std::printf("  %d thread(s) %7.1f ms", n_threads, median(ms));
            }
            // As the looks run it now: the filter has read the recording up to the last look,
            // 150 ms before, and reads only what came since.
            std::vector<double> ms;
            const auto step = static_cast<std::ptrdiff_t>(0.15 * SAMPLE_RATE) / static_cast<std::ptrdiff_t>(VAD_FRAME_SAMPLES) *
                              static_cast<std::ptrdiff_t>(VAD_FRAME_SAMPLES);
            for (int i = 0; i < std::max(3, runs); ++i) {
                VoiceActivityStream stream(*t.model()->vad_path);
                stream.stretches(AudioBuffer(so_far.begin(), so_far.end() - step));
                const auto t0 = Clock::now();
                stream.stretches(so_far);
                ms.push_back(ms_since(t0));
            }
            std::printf("  read as it grows %7.1f ms  (medians)\n", median(ms));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "look_ahead_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
