// Collaborators that are not part of this build yet. Each refuses clearly at run time, so that
// nothing is reported as done that did not happen.
#include "config.h"
#include "console.h"
#include "parts.h"

#include <stdexcept>

namespace talvoro {
namespace {

[[noreturn]] void unavailable(const char* what)
{
    throw std::runtime_error(std::string(what) + " is not available in this build");
}

// Only start() fails. stop() without a recording gives an empty buffer, and is_recording() stays
// false, so state queries need no special case.
class UnavailableRecorder : public AudioInput {
public:
    void set_device(const Json&) override {}
    void start() override { unavailable("audio capture"); }
    AudioBuffer stop() override { return {}; }
    bool is_recording() const override { return false; }
    float get_level() const override { return 0.0f; }
};

// configure() accepts any settings silently; the failure comes at load() or transcribe(). The
// look-ahead calls keep their empty defaults from the interface.
class UnavailableRecognizer : public SpeechRecognizer {
public:
    void configure(const QString&, const QString&, const QString&) override {}
    void load() override { unavailable("speech recognition"); }
    QString transcribe(const AudioBuffer&, const std::optional<QString>&, bool, const QString&) override
    {
        // No return statement is needed after this, because the helper is marked noreturn.
        unavailable("speech recognition");
    }
    std::optional<QString> active_device() const override { return std::nullopt; }
};

// Not a History, so the dynamic_cast in app_main yields null and no history window is made. The
// console line leaves out the dictated text.
class UnavailableHistory : public DictationHistory {
public:
    void add(const QString&) override { console_line("history", QStringLiteral("not stored: the history store is not available in this build")); }
};

// Keeps the combo only to name it in the message; start() reports instead of throwing, so start-up
// can go on without a hotkey.
class UnavailableHotkey : public HotkeyHandle {
public:
    explicit UnavailableHotkey(QString combo) : _combo(std::move(combo)) {}
    void start() override
    {
        console_line("hotkey", QStringLiteral("'%1' not registered: global hotkeys are not available in this build").arg(_combo));
    }
    void stop() override {}

private:
    QString _combo;
};

}  // namespace

ControllerParts make_controller_parts(Config&)
{
    ControllerParts parts;
    parts.recorder = std::make_unique<UnavailableRecorder>();
    parts.transcriber = std::make_unique<UnavailableRecognizer>();
    parts.history = std::make_unique<UnavailableHistory>();
    parts.make_hotkey = [](const QString& combo, std::function<void()>, std::function<void()>) {
        // Both callbacks are dropped here, so no key press can ever begin a dictation through this
        // handle.
        return std::make_unique<UnavailableHotkey>(combo);
    };
    parts.deliver = [](const QString&, const QString&, bool, bool) { unavailable("text delivery"); };
    parts.play_cue = [](Cue) {};
    parts.format_with_config = [](const QString& text, Config&) { return text; };
    parts.enhance_with_config = [](const QString&, Config&) -> QString {
        // Thrown as EnhancerError, not through unavailable(): that is the type the interface
        // promises, and on it a dictation goes on with the formatted text.
        throw EnhancerError("enhanced writing is not available in this build");
    };
    // Must never throw by contract, so the failure is only written to the console.
    parts.save_transcript = [](const QString&) {
        console_line("output", QStringLiteral("transcript save failed: the archive is not available in this build"));
    };
    // No model ever counts as present.
    parts.is_cached = [](const QString&) { return false; };
    parts.download = [](const QString&, const ProgressCallback&) { unavailable("model download"); };
    // known_language is left empty, which by its contract makes every language value count.
    return parts;
}

}  // namespace talvoro
