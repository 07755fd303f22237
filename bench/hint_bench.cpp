// The vocabulary hint's cost: one transcription of a clip with no hint, long hints of words, and
// hints of one long word up to the settings field's limit, each bound to what the decoder is
// given (_hint_tokens); with the decoder's steps, fallbacks and text tokens, which show where a
// hint's cost goes.
//   hint_bench [--model ggml.bin] [--clip file.wav] [--seconds 4] [--threads N] [--runs N]
// The default model is the trained tiny.en of tests/support/fetch_test_whisper.sh when it is
// there (TALVORO_TEST_WHISPER_DIR), else the weightless test model.
#include "bench_support.h"
#include "transcriber.h"
#include "wav_file.h"

#include <QCoreApplication>
#include <whisper.h>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

QString option(const QStringList& args, const char* name, const QString& fallback)
{
    const qsizetype i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString trained = QDir(qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR",
                                                      QDir::homePath() + "/.cache/talvoro/test-whisper"))
                                .filePath("ggml-tiny.en.bin");
    const QString model_path = option(args, "--model", QFile::exists(trained) ? trained : test_model("for-tests-ggml-tiny.en.bin"));
    const QString clip = option(args, "--clip", test_data("jfk.wav"));
    if (model_path.isEmpty() || clip.isEmpty()) {
        std::fprintf(stderr, "usage: hint_bench --model ggml.bin --clip file.wav (no defaults found)\n");
        return 2;
    }
    const double seconds = option(args, "--seconds", "4").toDouble();
    const int threads = option(args, "--threads", "4").toInt();
    const int runs = std::max(1, option(args, "--runs", "3").toInt());

    quiet_engine_logs();
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    LoadedModel model;
    model.ctx = whisper_init_from_file_with_params_no_state(model_path.toUtf8().constData(), cp);
    if (!model.ctx) {
        std::fprintf(stderr, "the model does not load\n");
        return 1;
    }
    const test::PcmWav wav = test::read_wav(clip);
    AudioBuffer audio;
    for (std::size_t i = 0; i < wav.samples.size() && i < static_cast<std::size_t>(seconds * SAMPLE_RATE); ++i)
        audio.push_back(static_cast<float>(wav.samples[i]) / 32768.0f);

    std::printf("model %s, %.1f s of %s, %d threads, median of %d runs\n", qPrintable(QFileInfo(model_path).fileName()),
                seconds, qPrintable(QFileInfo(clip).fileName()), threads, runs);
    const QString words = QStringLiteral("Kubernetes PostgreSQL Grafana Talvoro dashboards ");
    const struct {
        const char* name;
        QString hint;
    } hints[] = {
        {"no hint", QString()},
        {"250 characters of words", words.repeated(250 / words.size() + 1).left(250)},
        {"500 characters of words", words.repeated(500 / words.size() + 1).left(500)},
        {"1,000 characters of words", words.repeated(1000 / words.size() + 1).left(1000)},
        {"2,000 characters of words", words.repeated(2000 / words.size() + 1).left(2000)},
        {"one word of 2,000 characters", QStringLiteral("x").repeated(2000)},
        {"one word of 32,767 characters", QStringLiteral("x").repeated(32767)},
    };
    for (const auto& h : hints) {
        std::vector<double> ms;
        TranscriptionTrace trace;
        QString text;
        for (int r = 0; r < runs; ++r) {
            TranscribeTuning tuning;
            tuning.trace = &trace;
            const auto t0 = Clock::now();
            text = transcribe_with(model, audio, QStringLiteral("en"), std::nullopt, h.hint, threads, tuning);
            ms.push_back(ms_since(t0));
        }
        const auto t0 = Clock::now();
        const std::size_t kept = _hint_tokens(model, h.hint).size();
        const double cut_ms = ms_since(t0);
        // What a decode pays for the tokens once the model has made them for this hint.
        const auto t1 = Clock::now();
        model.hint_tokens(h.hint);
        const double kept_ms = ms_since(t1);
        std::printf("%-32s %8.0f ms  (%d decodes, %d steps, %d fallbacks, %d text tokens; hint: %zu tokens kept, cut in "
                    "%.1f ms, %.3f ms once made)  \"%s\"\n",
                    h.name, median(ms), trace.decodes, trace.work.steps, trace.work.fallbacks(), trace.text_tokens, kept,
                    cut_ms, kept_ms, qPrintable(text.left(60)));
    }
    return 0;
}
