// The speech threads the program picks against the machine's count, on the processors the
// process is given: run it pinned (taskset -c 0,1) to see what running more threads than
// processors costs. Decodes jfk.wav (11 s) with beam 5 through the dictation's path.
//   cores_bench [--model ggml.bin] [--runs N]
// Default: the fetched base weights (TALVORO_TEST_WHISPER_DIR), else the base test model.
#include "bench_support.h"
#include "processor_cores.h"
#include "wav_file.h"
#include "transcriber.h"
#include "whisper_bench.h"

#include <QCoreApplication>
#include <QDir>

using namespace talvoro;
using namespace talvoro::bench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString fallback = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR", QDir::homePath() + "/.cache/talvoro/test-whisper") +
                       "/ggml-base.bin";
    if (!QFileInfo(fallback).isFile())
        fallback = test_model("for-tests-ggml-base.bin");
    const QString model_path = option(args, "--model", fallback);
    const int runs = std::max(1, option(args, "--runs", "5").toInt());
    const QString clip = test_data("jfk.wav");
    if (model_path.isEmpty() || clip.isEmpty()) {
        std::fprintf(stderr, "cores_bench: needs a model (--model) and jfk.wav\n");
        return 2;
    }
    try {
        quiet_engine_logs();
        const unsigned machine = std::thread::hardware_concurrency();
        const int before = static_cast<int>(std::clamp(machine == 0 ? 4u : machine, 1u, 4u));
        const int after = _default_threads();
        std::printf("machine: %u logical cores; the process may use %d processors of %d cores\nmodel: %s\n", machine,
                    usable_processors(), usable_cores(), qPrintable(describe_model(model_path)));
        BenchModels m = load_bench_models(model_path);
        const AudioBuffer audio = test::read_wav(clip).mono_floats();
        std::vector<double> ms_before, ms_after;
        for (int i = 0; i < runs + 1; ++i) {
            for (const auto& [threads, into] : {std::pair{before, &ms_before}, std::pair{after, &ms_after}}) {
                const auto t0 = Clock::now();
                transcribe_with(*m.ours, audio, QStringLiteral("en"), std::nullopt, {}, threads);
                if (i > 0)  // the first round warms up
                    into->push_back(ms_since(t0));
            }
        }
        std::printf("jfk.wav, median of %d: %d threads (the machine's count, at most 4) %.0f ms; %d threads (the "
                    "usable cores, at most 8) %.0f ms; %.2fx\n",
                    runs, before, median(ms_before), after, median(ms_after), median(ms_before) / median(ms_after));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cores_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
