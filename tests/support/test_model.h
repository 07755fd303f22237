#pragma once
// A Whisper model of the test models loaded on the CPU for tests that run the engine directly.
#include "test_support.h"
#include "transcriber.h"

#include <memory>
#include <whisper.h>

namespace talvoro::test {

// The model, or null when the file is missing (skip the test then) or does not load.
inline std::unique_ptr<LoadedModel> load_test_model(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    quiet_engine_logs();
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    auto model = std::make_unique<LoadedModel>();
    model->ctx = whisper_init_from_file_with_params_no_state(path.toUtf8().constData(), cp);
    model->path = path;
    return model->ctx ? std::move(model) : nullptr;
}

}  // namespace talvoro::test
