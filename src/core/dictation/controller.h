#pragma once
// The dictation controller: turns hotkey presses, the tray's start/stop entry and the overlay's
// buttons into one dictation cycle, and prepares the speech model in the background.
#include "collaborators.h"
#include "config.h"
#include "look_ahead.h"
#include "start_cue.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <optional>

namespace talvoro {

// Said after a failed preparation while a dictation waits for the model.
inline const QString KEPT_FOR_THE_MODEL = QStringLiteral(
    "your dictation is kept and goes to the history once the model is ready; pick the model again in the "
    "home window to try again.");
// What the user is told when a dictation's text went onto the clipboard instead of into a window.
inline const QString COPIED_MESSAGE = QStringLiteral("Copied \u2014 press Ctrl+V to paste");

class Controller : public QObject {
    Q_OBJECT
public:
    Controller(Config& config, ControllerParts parts, QObject* parent = nullptr);
    ~Controller() override;

    void toggle();
    // A push-to-talk press and release from outside the hotkey (the command line).
    void start_recording();
    void stop_recording();
    void confirm();
    void cancel();
    void apply_settings();
    // While paused the hotkeys are off, so that a hotkey editor can record them; resuming
    // starts them again with the settings of that moment.
    void pause_hotkeys(bool paused);
    bool hotkeys_paused() const { return _hotkeys_paused; }
    // What the keyboard layout types with `combo` as the dictation hotkey (a line for the
    // user), or "".
    QString layout_clash(const QString& combo) const;
    void preload_model();
    // Stops the hotkeys and a recording, drops a dictation that waits for the model, and waits
    // (at most QUIT_WAIT_MS, the windows going on meanwhile) for a transcription that runs: its
    // text goes to the history and the day's transcript, not into the focused application.
    void shutdown();
    // For a process that is ended under the program (its display went away): the transcription
    // that runs is saved as at shutdown(), waited for without the event loop.
    void finish_before_exit();
    std::optional<QString> current_language() const;

    QString state() const;
    bool model_ready() const { return _model_ready.load(); }
    // The last preparation failed and none has begun since.
    bool model_failed() const { return _model_failed.load(); }
    // What the last failed preparation said ("Model download failed: ..."); "" before any.
    QString model_failure() const;
    // After a failed preparation, prepares the model again; otherwise does nothing.
    void retry_failed_model();
    // Checks every file of the model against its checksum, even those checked before, moves the
    // damaged ones aside, fetches them again and loads the model anew ("Repair model").
    void repair_model();

    // While recording, the speech so far is transcribed in the pauses (off: for comparisons).
    bool look_ahead = true;

    Config& config;
    AudioInput& recorder() const { return *_parts.recorder; }
    SpeechRecognizer& transcriber() const { return *_parts.transcriber; }
    DictationHistory& history() const { return *_parts.history; }

    // How long shutdown() waits for a transcription that is running.
    static constexpr int QUIT_WAIT_MS = 10000;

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
    // What became of a dictation, emitted right before the state change that ends it: "inserted",
    // "copied" (put on the clipboard, not pasted: the focus had moved, or it waited for the
    // model), "kept" (transcribed into the history, not pasted), "no_speech", "too_short", "canceled",
    // "failed", "waiting" (kept until the model being prepared is ready) or "model_not_ready"
    // (kept until a preparation succeeds; also when a preparation fails while one waits).
    void dictationOutcome(const QString& outcome);
    // shutdown() waits for the running transcription to be saved.
    void finishingBeforeQuit();

private:
    void _toggle();
    bool _refuse_while_busy(const QString& state);
    void _ptt_start();
    void _ptt_stop();
    void _start();
    void _stop_and_transcribe();
    // Where a dictation's text goes besides the history.
    enum class Destination { Window, Clipboard, HistoryOnly };
    // `target`: the window that had the focus when the dictation was stopped, if it was told.
    void _transcribe_worker(AudioBuffer audio, Destination destination, std::optional<std::uint64_t> target,
                            std::uint64_t settings);
    void _start_worker(AudioBuffer audio, Destination destination, std::optional<std::uint64_t> target = {});
    // The destination once the text is ready.
    Destination _destination_now(Destination planned) const;
    // The settings applied last, counted: a loaded model is ready for them only.
    std::uint64_t _settings_applied() const;
    // Marks the model ready when no settings were applied since `settings` was taken.
    void _ready_for(std::uint64_t settings);
    void _end(const QString& outcome, const QString& state);
    // A dictation stopped before the model is ready waits for it (one at most).
    void _keep_for_the_model(AudioBuffer audio);
    bool _dictation_waits();
    void _take_up_waiting();
    void _after_preparation();
    void _finish_running_transcription();
    void _check_language(bool at_load);
    void _set_state(const QString& state);
    void _install_hotkey();
    void _tell_layout_clash(const char* what, const QString& combo, const QString& other, const char* where);
    void _cue(Cue cue);
    void _start_cue();
    void _finish_start_cue();
    void _start_looking_ahead();
    void _stop_looking_ahead(bool keep);

    void _preload_worker();
    void _set_aside_damaged(const QString& name);
    void _on_dl_progress(const QString& name, std::int64_t done, std::int64_t total);
    bool _superseded(const QString& name) const;
    void _prewarm_enhancer();

    ControllerParts _parts;
    QString _state = QStringLiteral("idle");
    std::atomic<bool> _model_ready{false};
    mutable std::mutex _ready_lock;  // one step for a change of the settings and of the flag
    std::uint64_t _settings_count = 0;  // guarded by _ready_lock
    std::atomic<bool> _model_failed{false};
    mutable std::mutex _failure_lock;
    QString _failure;  // guarded by _failure_lock
    std::atomic<bool> _repair_asked{false};  // the next preparation checks every file again
    mutable std::mutex _lock;
    std::mutex _preload_lock;
    std::atomic<int> _last_dl_pct{-1};
    std::unique_ptr<HotkeyHandle> _hotkey;
    std::unique_ptr<HotkeyHandle> _history_hotkey;
    bool _hotkeys_paused = false;  // UI thread only
    std::set<QString> _told_clashes;  // combos whose layout clash the user was told of; UI thread only
    std::mutex _looker_lock;  // presses, the tray and the overlay come from different threads
    std::unique_ptr<AheadLooker> _looker;  // of the running recording, or of the last one (stopped)
    std::mutex _start_cue_lock;
    std::unique_ptr<StartCue> _start_cue_player;  // of the running recording

    struct Waiting {
        AudioBuffer audio;
        bool paste;  // the user still waits for it: no preparation failed and no recording began since
    };
    std::mutex _waiting_lock;  // guards _waiting; taken inside _lock where both are needed
    std::optional<Waiting> _waiting;
    std::atomic<int> _preparations{0};  // preparations requested and not yet ended
    std::atomic<bool> _shutting_down{false};
    std::mutex _workers_lock;
    std::condition_variable _workers_changed;
    int _workers = 0;  // transcription workers running
};

}  // namespace talvoro
