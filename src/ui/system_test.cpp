// The home window's four-second system test. It runs on its own worker thread, records with a
// recorder of its own (the controller's stays free for dictation) and reports only through the
// relay's queued signals.
#include "audio.h"
#include "config.h"
#include "controller.h"
#include "formatting.h"
#include "main_window.h"

#include <chrono>
#include <thread>

namespace talvoro {

void run_system_test(SystemTestRelay& relay, Config& config, Controller& controller)
{
    try {
        Recorder recorder(SAMPLE_RATE, config.get("input_device"));
        recorder.start();
        for (int s = TEST_SECONDS; s >= 1; --s) {
            emit relay._sigTestStatus(QString::fromUtf8("\U0001F399\uFE0F Listening\u2026 speak now (%1)").arg(s));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const AudioBuffer audio = recorder.stop();
        emit relay._sigTestStatus(QString::fromUtf8("Transcribing\u2026"));
        QString text = controller.transcriber().transcribe(audio, controller.current_language(),
                                                           config.get_flag("vad_filter"), QString());
        text = format_with_config(text, config);
        if (!text.isEmpty())
            emit relay._sigTestResult(QString::fromUtf8("\u2713 It works! Heard: \"%1\"").arg(text), true);
        else
            emit relay._sigTestResult(QString::fromUtf8("No speech detected \u2014 check your mic in Settings."),
                                      false);
    } catch (const std::exception& e) {
        emit relay._sigTestResult(QString::fromUtf8("\u2717 Error: %1").arg(QString::fromUtf8(e.what())), false);
    } catch (...) {
        emit relay._sigTestResult(QString::fromUtf8("\u2717 Error: unknown failure"), false);
    }
    emit relay._sigTestDone();
}

}  // namespace talvoro
