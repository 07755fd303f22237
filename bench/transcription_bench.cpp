// Our transcription against a plain whisper_full call with the engine's default parameters, on
// the same clip, model file and thread count: wall time of each (median of the runs) and the
// ratio. Ours is what a dictation runs: beam search of 5, no context, the language, and the
// voice-activity filter when a VAD model is given.
// Then short dictations: the first 2, 4, 6 and 8 s of the clip, each through plain whisper_full
// (full window), ours with the full window (the engine's default thresholds: as before the
// short-audio window), ours as it was before the state made ahead and the lower floor (a window
// of --prev-floor seconds, default 10, and a whisper state made and freed within each run) and
// ours now, all in this one run, with the ratios and the word agreement of the texts. Between
// runs the model's helper thread is let finish (a dictation follows another after seconds).
//   transcription_bench [--model ggml.bin] [--clip file.wav] [--threads N] [--runs N]
//                       [--vad silero.bin | --vad none] [--lengths 2,4,6,8] [--prev-floor 10]
// Defaults: the base.en and Silero test models (tests/support/make_test_models.sh), jfk.wav, 2 threads,
// 3 runs after one warm-up.
#include "bench_support.h"
#include "whisper_bench.h"
#include "transcriber.h"
#include "wav_file.h"
#include "word_errors.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <functional>
#include <memory>
#include <whisper.h>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

struct Timed {
    double ms = 0;
    QString text;
};

// `between` runs untimed after every run.
template <typename Run>
Timed time_runs(int runs, Run run, const std::function<void()>& between = [] {})
{
    run();  // warm-up: first-touch of the weights and buffers
    between();
    std::vector<double> times;
    Timed out;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        out.text = run();
        times.push_back(ms_since(t0));
        between();
    }
    out.ms = median(times);
    return out;
}

// Each run in turn, `runs` rounds after a warm-up round: the median of each. `between` runs
// untimed after every run.
std::vector<Timed> time_in_turns(int runs, const std::vector<std::function<QString()>>& each,
                                 const std::function<void()>& between = [] {})
{
    std::vector<std::vector<double>> times(each.size());
    std::vector<Timed> out(each.size());
    for (const auto& run : each) {
        run();
        between();
    }
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < each.size(); ++k) {
            const auto t0 = Clock::now();
            out[k].text = each[k]();
            times[k].push_back(ms_since(t0));
            between();
        }
    for (std::size_t k = 0; k < each.size(); ++k)
        out[k].ms = median(times[k]);
    return out;
}

double word_error_rate(const QString& ref, const QString& hyp)
{
    return test::word_error_rate(test::spoken_words(ref), test::spoken_words(hyp));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString model_path = option(args, "--model", test_model("for-tests-ggml-base.en.bin"));
    const QString clip = option(args, "--clip", test_data("jfk.wav"));
    const int threads = option(args, "--threads", "2").toInt();
    const int runs = std::max(1, option(args, "--runs", "3").toInt());
    QString vad = option(args, "--vad", test_model("for-tests-silero-v6.2.0-ggml.bin"));
    if (vad == QLatin1String("none"))
        vad.clear();
    if (model_path.isEmpty() || clip.isEmpty()) {
        std::fprintf(stderr, "usage: transcription_bench --model ggml.bin --clip file.wav (no defaults found)\n");
        return 2;
    }
    try {
        quiet_engine_logs();
        const AudioBuffer audio = test::read_wav(clip).mono_floats();
        print_machine();
        std::printf("model: %s\n", qPrintable(describe_model(model_path)));
        std::printf("clip: %s, %.2f s; threads: %d; median of %d runs after a warm-up\n", qPrintable(clip),
                    audio.size() / double(SAMPLE_RATE), threads, runs);

        BenchModels models = load_bench_models(model_path);
        LoadedModel& ours = *models.ours;
        whisper_context* plain_ctx = models.plain.get();

        const Timed plain = time_runs(runs, [&] { return plain_whisper_full(plain_ctx, audio, threads); });
        const auto settle = [&] { ours.settle(); };
        ours.prepare_state();
        settle();
        const Timed ours_plain = time_runs(
            runs, [&] { return transcribe_with(ours, audio, QStringLiteral("en"), std::nullopt, QString(), threads); },
            settle);
        std::printf("plain whisper_full, default parameters (greedy):  %9.1f ms  %lld chars\n", plain.ms,
                    static_cast<long long>(plain.text.size()));
        std::printf("ours, beam 5, no context, en, no VAD:             %9.1f ms  %lld chars  ratio %.2f\n",
                    ours_plain.ms, static_cast<long long>(ours_plain.text.size()), ours_plain.ms / plain.ms);
        if (!vad.isEmpty()) {
            const Timed ours_vad = time_runs(
                runs, [&] { return transcribe_with(ours, audio, QStringLiteral("en"), vad, QString(), threads); },
                settle);
            std::printf("ours, beam 5, no context, en, VAD (the default):  %9.1f ms  %lld chars  ratio %.2f\n",
                        ours_vad.ms, static_cast<long long>(ours_vad.text.size()), ours_vad.ms / plain.ms);
            std::printf("VAD model: %s\n", qPrintable(describe_model(vad)));
        }
        std::printf("ratio = ours / plain wall time\ntext (plain): \"%s\"\ntext (ours):  \"%s\"\n",
                    qPrintable(plain.text.left(120)), qPrintable(ours_plain.text.left(120)));

        // Short dictations.
        const double prev_floor = option(args, "--prev-floor", "10").toDouble();
        std::printf("\nshort dictations: the clip's first seconds; %s; median of %d runs each\n"
                    "  full: ours, full window, default thresholds; prev: ours with a %.1f s floor and a state made\n"
                    "  within each run; now: ours (%.1f s floor, %.1f s margin, the state made ahead)\n",
                    vad.isEmpty() ? "no VAD" : "VAD on", runs, prev_floor, WINDOW_FLOOR_SECONDS, WINDOW_MARGIN_SECONDS);
        std::printf("%6s %9s %9s %9s %9s %8s %8s %8s %8s %7s %5s\n", "length", "plain ms", "full ms", "prev ms", "now ms",
                    "now/full", "prev/fu", "now/prev", "now/pl", "windows", "retry");
        const std::optional<QString> vad_path = vad.isEmpty() ? std::nullopt : std::optional<QString>(vad);
        TranscribeTuning full;
        full.shrink_window = false;
        full.guards = false;
        full.ready_state = false;
        double sum_now = 0, sum_plain = 0, sum_full = 0, sum_prev = 0, vs_full = 0, vs_prev = 0;
        int counted = 0;
        for (const QString& part : option(args, "--lengths", "2,4,6,8").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const double seconds = part.toDouble();
            const auto n = static_cast<std::size_t>(seconds * SAMPLE_RATE);
            if (seconds <= 0 || n > audio.size()) {
                std::printf("%5.1fs  (longer than the clip; skipped)\n", seconds);
                continue;
            }
            const AudioBuffer cut(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(n));
            TranscriptionTrace trace;
            TranscribeTuning now;
            now.trace = &trace;
            TranscribeTuning prev;
            prev.ready_state = false;
            prev.window_floor = prev_floor;
            TranscriptionTrace prev_trace;
            prev.trace = &prev_trace;
            // Taken in turns, so that a change in the machine's load touches all alike.
            const std::vector<Timed> t = time_in_turns(
                runs, {[&] { return plain_whisper_full(plain_ctx, cut, threads); },
                       [&] { return transcribe_with(ours, cut, QStringLiteral("en"), vad_path, QString(), threads, full); },
                       [&] { return transcribe_with(ours, cut, QStringLiteral("en"), vad_path, QString(), threads, prev); },
                       [&] { return transcribe_with(ours, cut, QStringLiteral("en"), vad_path, QString(), threads, now); }},
                settle);
            const Timed &p = t[0], &f = t[1], &b = t[2], &w = t[3];
            std::printf("%5.1fs %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.2f %8.2f %3d/%3d %5s\n", seconds, p.ms, f.ms, b.ms,
                        w.ms, w.ms / f.ms, b.ms / f.ms, w.ms / b.ms, w.ms / p.ms, prev_trace.first_window,
                        trace.first_window, trace.full_window_retry ? "yes" : "no");
            std::printf("        full: \"%s\"\n        prev: \"%s\"\n        now:  \"%s\"\n",
                        qPrintable(f.text.left(100)), qPrintable(b.text.left(100)), qPrintable(w.text.left(100)));
            sum_now += w.ms;
            sum_plain += p.ms;
            sum_full += f.ms;
            sum_prev += b.ms;
            vs_full += word_error_rate(f.text, w.text);
            vs_prev += word_error_rate(b.text, w.text);
            ++counted;
        }
        if (counted > 0)
            std::printf("all lengths: now/full %.2f, prev/full %.2f, now/prev %.2f, now/plain %.2f; mean word disagreement "
                        "of now with full %.3f, with prev %.3f (meaningful with trained weights only)\n",
                        sum_now / sum_full, sum_prev / sum_full, sum_now / sum_prev, sum_now / sum_plain,
                        vs_full / counted, vs_prev / counted);
        std::printf("peak RSS of this process: %.1f MiB\n", peak_rss_mib());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "transcription_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
