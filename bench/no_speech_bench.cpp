// How often audio without speech turns into text: clips of silence, room and machine noise, hum,
// tones, beeps and sweeps (made in code, 2-8 s), each run through the engine alone and through
// our transcription with and without its guards. Needs trained weights (the test models give no
// text at all).
//   no_speech_bench --model ggml.bin [--vad silero.bin] [--rounds N] [--threads N]
//                   [--prompt "vocabulary hint"] [--seed N]
// Defaults: the fetched tiny.en weights (TALVORO_TEST_WHISPER_DIR), the Silero test model
// (tests/support/make_test_models.sh), 4 rounds of 18 clips, 2 threads.
#include "bench_support.h"
#include "whisper_bench.h"
#include "no_speech_clips.h"
#include "transcriber.h"

#include <QCoreApplication>
#include <QDir>
#include <map>
#include <memory>
#include <whisper.h>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

// Puts the same clips through five ways of transcribing and prints, for each, the share that gave
// text, the kinds of clip concerned and a few of the texts. The models and clips are loaded once
// and shared; each way is a Config, a label with a callable that takes audio and returns text, so
// one loop can drive them all. That loop fills a fresh Tally per Config and prints it before the
// next one starts. Missing weights or a missing VAD model end the run with code 2, an exception
// with code 1.
QString default_weights()
{
    const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR", QDir::homePath() + "/.cache/talvoro/test-whisper");
    const QString path = dir + "/ggml-tiny.en.bin";
    return QFileInfo(path).isFile() ? path : QString();
}

// Results of one configuration. by_kind and samples grow only for clips that gave text, so the
// counts in by_kind add up to texts.
struct Tally {
    int texts = 0;
    int clips = 0;
    std::map<std::string, int> by_kind;
    std::vector<std::string> samples;
    double ms = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString model_path = option(args, "--model", default_weights());
    QString vad = option(args, "--vad", test_model("for-tests-silero-v6.2.0-ggml.bin"));
    // Zero, a negative number or text that isn't a number (toInt gives 0) becomes one round.
    const int rounds = std::max(1, option(args, "--rounds", "4").toInt());
    const int threads = option(args, "--threads", "2").toInt();
    const QString prompt = option(args, "--prompt");
    const auto seed = static_cast<std::uint32_t>(option(args, "--seed", "20240601").toUInt());
    if (model_path.isEmpty() || vad.isEmpty()) {
        std::fprintf(stderr, "usage: no_speech_bench --model ggml.bin --vad silero.bin (trained weights needed; "
                             "tests/support/fetch_test_whisper.sh fetches some)\n");
        return 2;
    }
    try {
        quiet_engine_logs();
        print_machine();
        std::printf("model: %s\nVAD: %s\nthreads: %d; vocabulary hint: \"%s\"\n", qPrintable(describe_model(model_path)),
                    qPrintable(describe_model(vad)), threads, qPrintable(prompt));
        BenchModels models = load_bench_models(model_path);
        LoadedModel& model = *models.ours;
        // Borrowed from models, as is the reference above, so models has to outlive every run
        // below.
        whisper_context* plain_ctx = models.plain.get();

        const auto clips = test::no_speech_clips(rounds, seed);
        std::printf("clips: %zu (%d rounds of every kind, 2-8 s, seed %u)\n\n", clips.size(), rounds, seed);

        struct Config {
            const char* name;
            std::function<QString(const AudioBuffer&)> run;
        };
        // The settings of both "before" rows. Fields not set here keep their defaults.
        TranscribeTuning before;
        before.shrink_window = false;
        before.guards = false;
        // The lambdas hold references to the locals above, so they must be called within this
        // block. std::nullopt in place of the VAD path turns the filter off. The vocabulary hint
        // reaches the four transcribe_with rows but not the engine alone, which takes only audio
        // and threads.
        const std::vector<Config> configs = {
            {"engine alone (whisper_full defaults, no VAD)",
             [&](const AudioBuffer& a) { return plain_whisper_full(plain_ctx, a, threads); }},
            {"before: beam 5, VAD, full window, default thresholds",
             [&](const AudioBuffer& a) { return transcribe_with(model, a, "en", vad, prompt, threads, before); }},
            {"before, VAD off",
             [&](const AudioBuffer& a) { return transcribe_with(model, a, "en", std::nullopt, prompt, threads, before); }},
            {"after, VAD off (guards and window only)",
             [&](const AudioBuffer& a) { return transcribe_with(model, a, "en", std::nullopt, prompt, threads); }},
            {"after: the default (VAD on)",
             [&](const AudioBuffer& a) { return transcribe_with(model, a, "en", vad, prompt, threads); }},
        };
        for (const Config& c : configs) {
            Tally t;
            const auto t0 = Clock::now();
            for (const auto& clip : clips) {
                const QString text = c.run(clip.samples);
                ++t.clips;
                if (!text.isEmpty()) {
                    ++t.texts;
                    // The kind is the part of the name before the first '#': "hum#2" would count
                    // as "hum". Without a '#', find gives npos and the whole name is the kind.
                    ++t.by_kind[clip.name.substr(0, clip.name.find('#'))];
                    // Keeps the first six texts, each cut to 60 characters, so a configuration
                    // that often gives text doesn't flood the output.
                    if (t.samples.size() < 6)
                        t.samples.push_back(clip.name + ": \"" + text.left(60).toStdString() + "\"");
                }
            }
            // Time for the whole pass over the clips, tallying included, not a mean per clip.
            t.ms = ms_since(t0);
            // With the default 72 clips, 9 texts print as 12.5 %. The 100.0 makes the division a
            // floating-point one.
            std::printf("%-55s %3d of %3d clips gave text (%5.1f %%), %.0f ms in all\n", c.name, t.texts, t.clips,
                        100.0 * t.texts / t.clips, t.ms);
            // Kinds come out in name order, as the map sorts them; a kind that gave no text has no
            // line.
            for (const auto& [kind, n] : t.by_kind)
                std::printf("    %-24s %d\n", kind.c_str(), n);
            for (const auto& s : t.samples)
                std::printf("    e.g. %s\n", s.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no_speech_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
