#pragma once
// The two ways the speech benchmarks run one model file: the engine's plain whisper_full with its
// default parameters, and our transcription over a loaded model of our own.
#include "plain_decode.h"
#include "transcriber.h"

#include <QString>
#include <memory>
#include <stdexcept>
#include <whisper.h>

namespace talvoro::bench {

struct BenchModels {
    std::unique_ptr<whisper_context, decltype(&whisper_free)> plain{nullptr, &whisper_free};
    std::unique_ptr<LoadedModel> ours = std::make_unique<LoadedModel>();
};

// Both, on the CPU; throws when the file does not load.
inline BenchModels load_bench_models(const QString& model_path)
{
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    BenchModels m;
    m.plain.reset(whisper_init_from_file_with_params(model_path.toUtf8().constData(), cp));
    m.ours->ctx = whisper_init_from_file_with_params_no_state(model_path.toUtf8().constData(), cp);
    m.ours->path = model_path;
    if (!m.plain || !m.ours->ctx)
        throw std::runtime_error("the model does not load");
    return m;
}

// whisper_full with the engine's defaults (greedy); only its console output is turned off.
inline QString plain_whisper_full(whisper_context* ctx, const AudioBuffer& audio, int threads)
{
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = threads;
    p.print_progress = false;
    if (whisper_full(ctx, p, audio.data(), static_cast<int>(audio.size())) != 0)
        throw std::runtime_error("whisper_full failed");
    return test::segments_text(ctx);
}

}  // namespace talvoro::bench
