// What one decode of a short part costs, by phase: the engine's timing of the encoder, and the rest
// of the run as the decoder's, for parts of 1-8 s of recorded speech with the dictation's settings
// (beam 5), with the full encoder window and with the one chosen for the part (for each window
// floor given, in seconds; the dictation's own by default).
//   decode_cost_bench [--model base] [--threads 2] [--runs 3] [--floors 10,7]
// Run it pinned to the cores it is given (taskset -c 0,1 for 2 threads).
#include "bench_support.h"
#include "real_speech.h"
#include "transcriber.h"
#include "whisper_bench.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

using namespace talvoro;
using namespace talvoro::bench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString name = option(args, "--model", "base");
    const int threads = option(args, "--threads", "2").toInt();
    const int runs = std::max(1, option(args, "--runs", "3").toInt());
    const QStringList floors = option(args, "--floors", QString::number(WINDOW_FLOOR_SECONDS)).split(',', Qt::SkipEmptyParts);
    QString why;
    const std::vector<test::SpokenPrompt> set = test::real_speech_set(&why);
    const QString path = trained_weights(name);
    if (set.empty() || path.isEmpty()) {
        std::fprintf(stderr, "decode_cost_bench: %s\n", set.empty() ? qPrintable(why) : "no trained weights");
        return 2;
    }
    quiet_engine_logs();
    print_machine();
    BenchModels m = load_bench_models(path);
    std::printf("%s, %d threads, median of %d\n", qPrintable(name), threads, runs);
    std::printf("%8s %8s %10s %10s %12s %8s\n", "audio s", "window", "total ms", "encoder ms", "decoder ms", "tokens");
    std::vector<const test::SpokenPrompt*> measured;
    for (double seconds : {1.0, 2.0, 3.0, 4.0, 6.0, 8.0}) {
        // The prompt nearest the length (once: the set may have none that short).
        const auto length = [](const test::SpokenPrompt& p) { return p.samples.size() / double(SAMPLE_RATE); };
        const test::SpokenPrompt* best = &set.front();
        for (const auto& p : set)
            if (std::abs(length(p) - seconds) < std::abs(length(*best) - seconds))
                best = &p;
        if (std::find(measured.begin(), measured.end(), best) != measured.end())
            continue;
        measured.push_back(best);
        const AudioBuffer& input = best->samples;
        std::vector<int> windows{0};
        for (const QString& floor : floors)
            windows.push_back(_encoder_window(input.size(), whisper_model_n_audio_ctx(m.ours->ctx), floor.toDouble()));
        for (int window : windows) {
            std::vector<double> total, encoder;
            int tokens = 0;
            for (int r = 0; r < runs; ++r) {
                // A dictation's decoder settings (transcribe_speech), on the engine's own state:
                // only that one keeps the engine's timings.
                whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
                p.beam_search.beam_size = 5;
                p.n_threads = threads;
                p.no_context = true;
                p.print_progress = false;
                p.language = "en";
                p.audio_ctx = window;
                p.entropy_thold = ENTROPY_THRESHOLD;
                p.logprob_thold = LOGPROB_THRESHOLD;
                whisper_reset_timings(m.plain.get());
                const auto t0 = Clock::now();
                if (whisper_full(m.plain.get(), p, input.data(), static_cast<int>(input.size())) != 0)
                    return 1;
                total.push_back(ms_since(t0));
                const whisper_timings* t = whisper_get_timings(m.plain.get());
                encoder.push_back(t ? t->encode_ms : 0);
                tokens = 0;
                for (int s = 0; s < whisper_full_n_segments(m.plain.get()); ++s)
                    tokens += whisper_full_n_tokens(m.plain.get(), s);
            }
            // The engine's own decoder timings leave out most of a beam search's steps: the
            // decoder is what the run took beyond the encoder.
            std::printf("%8.1f %8d %10.0f %10.0f %12.0f %8d\n", length(*best), window, median(total), median(encoder),
                        median(total) - median(encoder), tokens);
        }
    }
    return 0;
}
