#pragma once
// A trained Whisper model for the speech-quality tests: the weights the ctest fixture fetches
// (TALVORO_TEST_WHISPER_DIR, tests/support/fetch_test_whisper.sh) loaded on the CPU, and the
// voice-activity model among the test models.
#include "test_support.h"
#include "transcriber.h"

#include <QDir>
#include <QFileInfo>
#include <string>
#include <whisper.h>

namespace talvoro::test {

// The weights' path, and the model loaded without a state into `model` with `vad` set; empty
// (with `why` said) when something is missing.
inline QString load_trained(const char* file, LoadedModel& model, QString& vad, std::string& why)
{
    const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR");
    const QString path = QDir(dir).filePath(QLatin1String(file));
    if (dir.isEmpty() || !QFileInfo(path).isFile()) {
        why = std::string("no trained weights ") + file + " in TALVORO_TEST_WHISPER_DIR";
        return {};
    }
    vad = test_model("for-tests-silero-v6.2.0-ggml.bin");
    if (vad.isEmpty()) {
        why = "no voice-activity model among the test models";
        return {};
    }
    quiet_engine_logs();
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    model.ctx = whisper_init_from_file_with_params_no_state(path.toUtf8().constData(), cp);
    if (!model.ctx) {
        why = std::string("the weights ") + file + " do not load";
        return {};
    }
    return path;
}

}  // namespace talvoro::test
