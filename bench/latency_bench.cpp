// Release to text, split into the stages a dictation goes through after the hotkey is let go:
// stopping the recorder, transcription, formatting, enhancement and delivery. Each stage is the
// program's own code, called as the dictation controller calls it.
//   latency_bench [--model ggml.bin] [--clip file.wav] [--threads N] [--runs N] [--llm file.gguf]
// Defaults: the base.en test model, the Silero model and jfk.wav, 2 threads, 3 runs; the
// enhancement uses --llm or $TALVORO_TEST_LLM when given, and is skipped otherwise (it is off by
// default in the settings). The recorder needs a microphone and delivery an X display: run it
// through tests/support/desktop.sh and tests/support/pulse.sh (bench/run_benches.sh does);
// without them those stages are reported as not measured.
#include "audio.h"
#include "bench_support.h"
#include "config.h"
#include "enhancer.h"
#include "enhancer_llama.h"
#include "formatting.h"
#include "hub_client.h"
#include "output.h"
#include "platform.h"
#include "transcriber.h"
#include "wav_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <whisper.h>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

// What a model with trained weights makes of jfk.wav, before the text rules.
const char* JFK_TRANSCRIPT =
    "And so my fellow Americans, ask not what your country can do for you, ask what you can do for your country.";

struct Stage {
    const char* name;
    std::vector<double> ms;
    QString skipped;  // why it was not measured
};

// Lays the GGUF file into the models folder for the default enhancement model, as a finished
// download leaves it.
void place_llm(const QString& source)
{
    const enhancer::ModelSpec& spec = enhancer::resolve();
    link_into_cache(hub::repo_folder(spec.repo, enhancer::MODELS_DIR()), spec.filename, source);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString model_path = option(args, "--model", test_model("for-tests-ggml-base.en.bin"));
    const QString vad = test_model("for-tests-silero-v6.2.0-ggml.bin");
    const QString clip = option(args, "--clip", test_data("jfk.wav"));
    const int threads = option(args, "--threads", "2").toInt();
    const int runs = std::max(1, option(args, "--runs", "3").toInt());
    const QString llm = option(args, "--llm", qEnvironmentVariable("TALVORO_TEST_LLM"));
    if (model_path.isEmpty() || clip.isEmpty()) {
        std::fprintf(stderr, "usage: latency_bench --model ggml.bin --clip file.wav (no defaults found)\n");
        return 2;
    }

    try {
        QTemporaryDir appdata;
        qputenv("APPDATA", appdata.path().toUtf8());
        Config config;
        quiet_engine_logs();
        const AudioBuffer clip_audio = test::read_wav(clip).mono_floats();

        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        LoadedModel model;
        model.ctx = whisper_init_from_file_with_params_no_state(model_path.toUtf8().constData(), cp);
        if (!model.ctx)
            throw std::runtime_error("the model does not load");

        const QString sink = qEnvironmentVariable("TALVORO_TEST_SINK");
        auto platform = make_platform();
        const bool can_deliver = platform->has_keyboard();
        const OutputFacilities out{platform->synthesizer(), platform->clipboard(), platform->key_state()};

        bool enhance = false;
        double llm_load_ms = 0;
        if (!llm.isEmpty() && QFileInfo(llm).isFile()) {
            place_llm(llm);
            config.set("ai_format", true);
            enhance = true;
            const auto t0 = Clock::now();
            enhancer::LocalEnhancer().load();
            llm_load_ms = ms_since(t0);
        }

        Stage stop{"stop (recorder stopped, audio handed over)", {}, {}};
        Stage transcription{"transcription (VAD + beam 5)", {}, {}};
        Stage formatting{"formatting (text rules)", {}, {}};
        Stage enhancement{"enhancement (language model pass)", {}, {}};
        Stage delivery{"delivery, paste (clipboard confirmed, Ctrl+V)", {}, {}};
        Stage typing{"delivery, type (instead of paste)", {}, {}};
        if (sink.isEmpty())
            stop.skipped = "no microphone (run under tests/support/pulse.sh); the clip is used directly";
        if (!enhance)
            enhancement.skipped = "no language model given (--llm or TALVORO_TEST_LLM); off by default";
        if (!can_deliver)
            delivery.skipped = typing.skipped = "no X display (run under tests/support/desktop.sh)";

        QString raw, final_text;
        std::vector<double> totals;
        for (int i = 0; i < runs; ++i) {
            AudioBuffer audio = clip_audio;
            double total = 0;
            if (!sink.isEmpty()) {
                Recorder recorder;
                recorder.start();
                QProcess::execute("paplay", {"--device=" + sink, clip});
                const auto t0 = Clock::now();
                audio = recorder.stop();
                stop.ms.push_back(ms_since(t0));
                total += stop.ms.back();
            }
            auto t0 = Clock::now();
            raw = transcribe_with(model, audio, QStringLiteral("en"), vad, QString(), threads);
            transcription.ms.push_back(ms_since(t0));
            total += transcription.ms.back();
            // A model without weights says nothing; the later stages then get the clip's text.
            const QString heard = raw.isEmpty() ? QString::fromLatin1(JFK_TRANSCRIPT) : raw;
            t0 = Clock::now();
            QString text = format_with_config(heard, config);
            formatting.ms.push_back(ms_since(t0));
            total += formatting.ms.back();
            if (enhance) {
                t0 = Clock::now();
                text = enhancer::enhance_with_config(text, config);
                enhancement.ms.push_back(ms_since(t0));
                total += enhancement.ms.back();
            }
            final_text = text;
            if (can_deliver) {
                t0 = Clock::now();
                deliver(out, text, QStringLiteral("paste"), true, true);
                delivery.ms.push_back(ms_since(t0));
                total += delivery.ms.back();
                t0 = Clock::now();
                deliver(out, text, QStringLiteral("type"), true, true);
                typing.ms.push_back(ms_since(t0));
            }
            totals.push_back(total);
            std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // let the clipboard restore run
        }

        print_machine();
        std::printf("model: %s\n", qPrintable(describe_model(model_path)));
        if (enhance)
            std::printf("language model: %s (load %.0f ms, once per process; %d threads, the enhancer's own choice)\n",
                        qPrintable(llm), llm_load_ms, enhancer::_thread_count(std::thread::hardware_concurrency()));
        std::printf("clip: %s, %.2f s; threads: %d; median of %d dictations\n", qPrintable(clip),
                    clip_audio.size() / double(SAMPLE_RATE), threads, runs);
        std::printf("text: %s\n", raw.isEmpty() ? "the model said nothing; the later stages used the clip's known transcript"
                                                : qPrintable("\"" + raw + "\""));
        std::printf("delivered: \"%s\"\n", qPrintable(final_text));
        for (const Stage* s : {&stop, &transcription, &formatting, &enhancement, &delivery, &typing}) {
            if (!s->skipped.isEmpty())
                std::printf("  %-48s not measured: %s\n", s->name, qPrintable(s->skipped));
            else
                std::printf("  %-48s median %9.2f ms   max %9.2f ms\n", s->name, median(s->ms),
                            *std::max_element(s->ms.begin(), s->ms.end()));
        }
        std::printf("  %-48s median %9.2f ms\n", "release to text (sum of the measured stages, paste)", median(totals));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "latency_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
