#pragma once
// The dictation controller: turns hotkey presses, the tray's start/stop entry and the overlay's
// buttons into one dictation cycle, and prepares the speech model in the background.
#include "collaborators.h"
#include "config.h"
#include "look_ahead.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>
#include <optional>

namespace talvoro {

class Controller : public QObject {
    Q_OBJECT
public:
    Controller(Config& config, ControllerParts parts, QObject* parent = nullptr);
    ~Controller() override;

    void toggle();
    void confirm();
    void cancel();
    void apply_settings();
    // While paused the hotkeys are off, so that a hotkey editor can record them; resuming
    // starts them again with the settings of that moment.
    void pause_hotkeys(bool paused);
    bool hotkeys_paused() const { return _hotkeys_paused; }
    void preload_model();
    void shutdown();
    std::optional<QString> current_language() const;

    QString state() const;
    bool model_ready() const { return _model_ready.load(); }
    // The last preparation failed and none has begun since.
    bool model_failed() const { return _model_failed.load(); }
    // After a failed preparation, prepares the model again; otherwise does nothing.
    void retry_failed_model();

    // While recording, the speech so far is transcribed in the pauses (off: for comparisons).
    bool look_ahead = true;

    Config& config;
    AudioInput& recorder() const { return *_parts.recorder; }
    SpeechRecognizer& transcriber() const { return *_parts.transcriber; }
    DictationHistory& history() const { return *_parts.history; }

signals:
    void statusChanged(const QString& state);
    void modelStatusChanged(const QString& status);
    void modelProgress(const QString& text);
    // The enhancement model's download at start-up, with its own name; "" when it has ended.
    void enhancerProgress(const QString& text);
    void info(const QString& message);
    void historyRequested();
    // A short word for the listening pill about the dictation under way ("Still transcribing…").
    void notice(const QString& text);

private:
    void _toggle();
    bool _refuse_while_busy(const QString& state);
    void _ptt_start();
    void _ptt_stop();
    void _start();
    void _stop_and_transcribe();
    void _transcribe_worker(AudioBuffer audio);
    void _set_state(const QString& state);
    void _install_hotkey();
    void _cue(Cue cue);
    void _start_looking_ahead();
    void _stop_looking_ahead(bool keep);

    void _preload_worker();
    void _on_dl_progress(const QString& name, std::int64_t done, std::int64_t total);
    bool _superseded(const QString& name) const;
    void _prewarm_enhancer();

    ControllerParts _parts;
    QString _state = QStringLiteral("idle");
    std::atomic<bool> _model_ready{false};
    std::atomic<bool> _model_failed{false};
    mutable std::mutex _lock;
    std::mutex _preload_lock;
    std::atomic<int> _last_dl_pct{-1};
    std::unique_ptr<HotkeyHandle> _hotkey;
    std::unique_ptr<HotkeyHandle> _history_hotkey;
    bool _hotkeys_paused = false;  // UI thread only
    std::mutex _looker_lock;  // presses, the tray and the overlay come from different threads
    std::unique_ptr<AheadLooker> _looker;  // of the running recording, or of the last one (stopped)
};

}  // namespace talvoro
