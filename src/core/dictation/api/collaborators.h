#pragma once
// What the dictation controller needs from the rest of the program. The real recorder,
// recognizer, history store and hotkey managers implement these interfaces; the free-function
// collaborators are handed over as callables, so tests can record every call.
#include "json_text.h"
#include "talvoro_types.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace talvoro {

class Config;

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // A device index, or null for the system default input; used at the next start().
    virtual void set_device(const Json& device) = 0;
    virtual void start() = 0;
    virtual AudioBuffer stop() = 0;
    // What the running recording holds so far (the start of what stop() will return).
    virtual AudioBuffer recorded_so_far() { return {}; }
    virtual bool is_recording() const = 0;
    virtual float get_level() const = 0;
    // Waits until the running recording holds its first samples: a device takes from a few to
    // several hundred milliseconds to deliver once opened. False when `limit` passes first.
    virtual bool wait_for_audio(std::chrono::milliseconds /*limit*/) { return is_recording(); }
    // The samples that arrive from now on are recorded as silence, until unmute() and `tail`
    // more after it: for a sound of the program's own that the microphone may hear, the tail
    // covering its echo and the time its last samples take to come through.
    virtual void mute() {}
    virtual void unmute(std::chrono::milliseconds /*tail*/) {}
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual void configure(const QString& model, const QString& device, const QString& compute_type) = 0;
    virtual void load() = 0;
    // `language` empty means detection; `initial_prompt` empty means none.
    virtual QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language,
                               bool vad_filter, const QString& initial_prompt) = 0;
    // The device of the loaded model ("cpu", "cuda"), or none.
    virtual std::optional<QString> active_device() const = 0;
    // Lets go of the loaded model, so that the next load() reads its files again (after a
    // damaged one was fetched anew).
    virtual void unload() {}

    // Work ahead while the user records. open_ahead() begins a recording; look_ahead() is handed
    // the recording so far from time to time and may start transcribing it on a thread of its
    // own; close_ahead() ends the recording: with `keep`, the transcribe() that follows may use
    // that work when the whole recording's speech is the same; else the work is dropped. None of
    // them waits for a transcription or throws; without an override they do nothing.
    virtual void open_ahead() {}
    virtual void look_ahead(const AudioBuffer& /*so_far*/, const std::optional<QString>& /*language*/,
                            bool /*vad_filter*/, const QString& /*initial_prompt*/)
    {
    }
    virtual void close_ahead(bool /*keep*/) {}
};

class DictationHistory {
public:
    virtual ~DictationHistory() = default;
    virtual void add(const QString& text) = 0;
};

// A started global hotkey; stop() ends it for good.
class HotkeyHandle {
public:
    virtual ~HotkeyHandle() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Failures of the language model: a dictation goes on with the formatted text.
class EnhancerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    EnhancerError(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), _cause(std::move(cause))
    {
    }
    // The failure this one reports, when there is one.
    std::exception_ptr cause() const noexcept { return _cause; }

private:
    std::exception_ptr _cause;
};

enum class Cue { Start, Stop, Done, Error };

struct ControllerParts {
    std::unique_ptr<AudioInput> recorder;
    std::unique_ptr<SpeechRecognizer> transcriber;
    std::unique_ptr<DictationHistory> history;

    // combo, on_activate, on_deactivate (empty in toggle mode)
    std::function<std::unique_ptr<HotkeyHandle>(const QString& combo, std::function<void()> on_activate,
                                                std::function<void()> on_deactivate)>
        make_hotkey;
    // text, mode, restore_clipboard, trailing_space, keys_held (called when delivery goes on
    // waiting for the user to let go of keys), still_target (asked once they are let go: false
    // when the window the text is for has lost the focus, and the text is then left on the
    // clipboard instead). Returns whether the text was inserted.
    std::function<bool(const QString&, const QString&, bool, bool, const std::function<void()>&,
                       const std::function<bool()>&)>
        deliver;
    // The window that gets the keys now, as the system numbers it; none when that cannot be
    // told. Never throws. Without it the text goes wherever the focus is.
    std::function<std::optional<std::uint64_t>()> focused_window;
    // text, trailing_space: puts the text on the clipboard for the user to paste, instead of
    // pasting it. Throws std::runtime_error when the clipboard does not take it.
    std::function<void(const QString&, bool)> copy_text;
    std::function<void(Cue)> play_cue;  // returns at once and never throws
    // Sounds the cue and returns once it has played; never throws. Without it the start cue goes
    // through play_cue.
    std::function<void(Cue)> sound_cue;
    std::function<QString(const QString&, Config&)> format_with_config;
    std::function<QString(const QString&, Config&)> enhance_with_config;  // throws EnhancerError
    std::function<void(const QString&)> save_transcript;                   // never throws
    std::function<bool(const QString&)> is_cached;                         // never throws
    // name, again: moves the model's cached files that fail their checksum out of the cache, so
    // that download fetches them again (again: even files whose good verdict is remembered);
    // one line for the user per file. Never throws. Without it nothing is checked.
    std::function<std::vector<QString>(const QString&, bool)> set_aside_damaged;
    // The recognizer knows this language code or name; never throws. Without it every value counts.
    std::function<bool(const QString&)> known_language;
    std::function<void(const QString&, const ProgressCallback&)> download;
    // combo, the other hotkey's combo: a line for the user when the keyboard layout types a
    // character with the combo's chord, else ""; never throws. Without it no layout is asked.
    std::function<QString(const QString&, const QString&)> layout_clash;
    // ai_model, info, progress: fetches and loads the language model; reports and never throws.
    std::function<void(const QString&, const std::function<void(const QString&)>&,
                       const std::function<void(const QString&)>&)>
        prewarm_enhancer;
};

}  // namespace talvoro
