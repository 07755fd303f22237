#include "controller.h"
#include "background_thread.h"

#include "console.h"
#include "user_notice.h"

#include <memory>
#include <system_error>
#include <thread>

namespace talvoro {
namespace {

constexpr int INSERTED_PREVIEW_CHARS = 80;

QString exc_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The first `n` code points, never splitting a surrogate pair.
QString first_code_points(const QString& text, int n)
{
    qsizetype i = 0;
    for (int count = 0; i < text.size() && count < n; ++count)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    return text.left(i);
}

// A combo setting that holds no text (a number, a list) cannot be installed; the user is told,
// since the hotkey then does nothing. `optional`: null and "" mean no hotkey and are fine.
void check_combo_setting(const Config& config, const char* key, const char* what, bool optional)
{
    const Json value = config.get(key);
    if (value.is_string() || (optional && !truthy(value)))
        return;
    const QString shown = QString::fromStdString(value.dump());
    console_line("hotkey", QStringLiteral("cannot install the %1 hotkey: the setting '%2' holds %3, not a key combination")
                               .arg(QLatin1String(what), QLatin1String(key), shown));
    user_notice(QStringLiteral("The %1 hotkey could not be installed: the setting '%2' holds %3, not a key "
                               "combination. Choose one in Settings.")
                    .arg(QLatin1String(what), QLatin1String(key), shown));
}

}  // namespace

Controller::Controller(Config& config_, ControllerParts parts, QObject* parent)
    : QObject(parent), config(config_), _parts(std::move(parts))
{
    _install_hotkey();
    _check_language(true);
}

Controller::~Controller()
{
    _finish_start_cue();
    std::lock_guard lock(_looker_lock);
    _looker.reset();
}

QString Controller::state() const
{
    std::lock_guard lock(_lock);
    return _state;
}

void Controller::_set_state(const QString& state)
{
    {
        std::lock_guard lock(_lock);
        _state = state;
    }
    emit statusChanged(state);
}

void Controller::_cue(Cue cue)
{
    if (config.get_flag("play_sounds") && _parts.play_cue)
        _parts.play_cue(cue);
}

void Controller::_start_cue()
{
    if (!config.get_flag("play_sounds") || !(_parts.sound_cue || _parts.play_cue))
        return;
    const std::function<void(Cue)> sound = _parts.sound_cue ? _parts.sound_cue : _parts.play_cue;
    try {
        auto cue = std::make_unique<StartCue>(*_parts.recorder, [sound] { sound(Cue::Start); });
        std::lock_guard lock(_start_cue_lock);
        _start_cue_player = std::move(cue);
    } catch (const std::system_error&) {
        _cue(Cue::Start);  // no thread to wait on: the cue sounds at once
    }
}

void Controller::_finish_start_cue()
{
    std::unique_ptr<StartCue> cue;
    {
        std::lock_guard lock(_start_cue_lock);
        cue = std::move(_start_cue_player);
    }
    if (cue)
        cue->finish();
}

void Controller::pause_hotkeys(bool paused)
{
    if (paused == _hotkeys_paused)
        return;
    _hotkeys_paused = paused;
    _install_hotkey();
}

void Controller::_install_hotkey()
{
    if (_hotkey)
        _hotkey->stop();
    if (_hotkeys_paused) {
        _hotkey.reset();
        if (_history_hotkey)
            _history_hotkey->stop();
        _history_hotkey.reset();
        return;
    }
    check_combo_setting(config, "hotkey", "dictation", false);
    check_combo_setting(config, "history_hotkey", "history", true);
    const QString combo = config.get_string("hotkey");
    if (config.get("record_mode") == Json("push_to_talk"))
        _hotkey = _parts.make_hotkey(combo, [this] { _ptt_start(); }, [this] { _ptt_stop(); });
    else
        _hotkey = _parts.make_hotkey(combo, [this] { _toggle(); }, {});
    _hotkey->start();

    if (_history_hotkey) {
        _history_hotkey->stop();
        _history_hotkey.reset();
    }
    const Json history_combo = config.get("history_hotkey");
    if (truthy(history_combo)) {
        _history_hotkey = _parts.make_hotkey(to_qstring(history_combo), [this] { emit historyRequested(); }, {});
        _history_hotkey->start();
    }
    const QString history = config.get_string("history_hotkey");
    _tell_layout_clash("dictation", combo, history, "Choose another in Settings.");
    _tell_layout_clash("history", history, combo, "Another can be set as history_hotkey in config.json.");
}

QString Controller::layout_clash(const QString& combo) const
{
    return _parts.layout_clash ? _parts.layout_clash(combo, config.get_string("history_hotkey")) : QString();
}

void Controller::_tell_layout_clash(const char* what, const QString& combo, const QString& other, const char* where)
{
    if (!_parts.layout_clash || combo.isEmpty() || _told_clashes.count(combo))
        return;
    const QString clash = _parts.layout_clash(combo, other);
    if (clash.isEmpty())
        return;
    _told_clashes.insert(combo);  // once per combo, not at every settings save
    const QString line = QStringLiteral("The %1 hotkey: %2 %3").arg(QLatin1String(what), clash, QLatin1String(where));
    console_line("hotkey", line);
    user_notice(line);
}

void Controller::apply_settings()
{
    _parts.recorder->set_device(config.get("input_device"));
    _parts.transcriber->configure(config.get_string("model"), config.get_string("device"),
                                  config.get_string("compute_type"));
    {
        // A transcription or preparation under way was made for the settings before these.
        std::lock_guard lock(_ready_lock);
        ++_settings_count;
        _model_ready = false;
    }
    _install_hotkey();
    _check_language(false);
    preload_model();
}

std::optional<QString> Controller::current_language() const
{
    if (config.get_string("model").endsWith(QLatin1String(".en")))
        return QStringLiteral("en");
    const Json language = config.get("language");
    if (language.is_null() || language == Json("") || language == Json("auto"))
        return std::nullopt;
    // A value the recognizer does not know would fail every dictation: it is detected instead
    // (and said once, when the settings were loaded or saved).
    if (_parts.known_language && !_parts.known_language(to_qstring(language)))
        return std::nullopt;
    return to_qstring(language);
}

void Controller::toggle() { _toggle(); }
void Controller::start_recording() { _ptt_start(); }
void Controller::stop_recording() { _ptt_stop(); }

void Controller::_toggle()
{
    const QString s = state();
    if (s == QLatin1String("idle") || s == QLatin1String("error"))
        _start();
    else if (s == QLatin1String("recording"))
        _stop_and_transcribe();
    else
        _refuse_while_busy(s);
}

bool Controller::_refuse_while_busy(const QString& state)
{
    if (state != QLatin1String("transcribing") && state != QLatin1String("enhancing"))
        return false;
    // The microphone is closed until the text is out: whoever starts speaking now must know.
    _cue(Cue::Error);
    emit notice(QStringLiteral("Still transcribing\u2026"));
    return true;
}

void Controller::_ptt_start()
{
    const QString s = state();
    if (s == QLatin1String("idle") || s == QLatin1String("error"))
        _start();
    else
        _refuse_while_busy(s);
}

void Controller::_ptt_stop()
{
    if (state() == QLatin1String("recording"))
        _stop_and_transcribe();
}

void Controller::confirm()
{
    if (state() == QLatin1String("recording"))
        _stop_and_transcribe();
}

void Controller::cancel()
{
    if (state() != QLatin1String("recording"))
        return;
    _finish_start_cue();
    _parts.recorder->stop();
    _stop_looking_ahead(false);
    _cue(Cue::Stop);
    emit info(QStringLiteral("Canceled."));
    _end(QStringLiteral("canceled"), QStringLiteral("idle"));
}

void Controller::_start()
{
    _finish_start_cue();  // the last recording's, if it ended without a stop
    retry_failed_model();
    try {
        _parts.recorder->start();
    } catch (const std::exception& e) {
        emit info(QStringLiteral("Microphone error: %1").arg(exc_text(e)));
        _set_state(QStringLiteral("error"));
        _cue(Cue::Error);
        return;
    }
    {
        // A dictation that waits for the model is no longer what the user waits for.
        std::lock_guard lock(_waiting_lock);
        if (_waiting)
            _waiting->paste = false;
    }
    _set_state(QStringLiteral("recording"));
    _start_cue();
    _start_looking_ahead();
}

void Controller::_start_looking_ahead()
{
    std::lock_guard lock(_looker_lock);
    _looker.reset();  // the last recording's: stopped already, so this waits for a look at most
    if (!look_ahead || !_model_ready)
        return;
    _parts.transcriber->open_ahead();
    try {
        _looker = std::make_unique<AheadLooker>(*_parts.recorder, *_parts.transcriber, current_language(),
                                                config.get_flag("vad_filter"), config.get_string("initial_prompt"));
    } catch (const std::exception&) {
        _parts.transcriber->close_ahead(false);  // no thread for it: the dictation goes the usual way
    }
}

void Controller::_stop_looking_ahead(bool keep)
{
    {
        std::lock_guard lock(_looker_lock);
        if (_looker)
            _looker->stop();
    }
    _parts.transcriber->close_ahead(keep);
}

void Controller::_stop_and_transcribe()
{
    // The text is for the window the user was in when they asked for it.
    const std::optional<std::uint64_t> target =
        _parts.focused_window ? _parts.focused_window() : std::nullopt;
    _finish_start_cue();
    AudioBuffer audio = _parts.recorder->stop();
    _stop_looking_ahead(true);  // the transcription below takes the work, or it is dropped
    _cue(Cue::Stop);
    // A non-numeric setting falls back to the default rather than failing the stop.
    Json min_ms = config.get("min_record_ms");
    if (!min_ms.is_number())
        min_ms = DEFAULTS()["min_record_ms"];
    const double ms = min_ms.get<double>();
    const auto min_samples = static_cast<std::int64_t>(ms / 1000.0 * 16000);
    if (static_cast<std::int64_t>(audio.size()) < min_samples) {
        _parts.transcriber->close_ahead(false);
        emit info(QStringLiteral("Recording too short - ignored."));
        _end(QStringLiteral("too_short"), QStringLiteral("idle"));
        return;
    }
    if (!_model_ready) {
        _parts.transcriber->close_ahead(false);
        _keep_for_the_model(std::move(audio));
        return;
    }
    _set_state(QStringLiteral("transcribing"));
    _start_worker(std::move(audio), Destination::Window, target);
}

std::uint64_t Controller::_settings_applied() const
{
    std::lock_guard lock(_ready_lock);
    return _settings_count;
}

void Controller::_ready_for(std::uint64_t settings)
{
    std::lock_guard lock(_ready_lock);
    if (settings == _settings_count)
        _model_ready = true;
}

Controller::Destination Controller::_destination_now(Destination planned) const
{
    // Once the program quits the text is kept, not put into whatever has the focus now.
    if (_shutting_down || (planned == Destination::Clipboard && !_parts.copy_text))
        return Destination::HistoryOnly;
    return planned;
}

void Controller::_transcribe_worker(AudioBuffer audio, Destination destination, std::optional<std::uint64_t> target,
                                    std::uint64_t settings)
{
    try {
        QString text = _parts.transcriber->transcribe(audio, current_language(), config.get_flag("vad_filter"),
                                                      config.get_string("initial_prompt"));
        _ready_for(settings);
        text = _parts.format_with_config(text, config);
        if (!text.isEmpty() && config.get_flag("ai_format")) {
            _set_state(QStringLiteral("enhancing"));
            try {
                text = _parts.enhance_with_config(text, config);
            } catch (const EnhancerError& e) {
                emit info(QStringLiteral("Enhance skipped: %1").arg(exc_text(e)));
            }
        }
        if (text.isEmpty()) {
            emit info(QStringLiteral("No speech detected."));
            _end(QStringLiteral("no_speech"), QStringLiteral("idle"));
            return;
        }
        _parts.history->add(text);
        destination = _destination_now(destination);
        // The text is only for the window that had the focus at the stop.
        const auto still_target = [this, target] {
            return !target || !_parts.focused_window || _parts.focused_window() == target;
        };
        if (destination == Destination::Window) {
            if (!_parts.deliver(text, config.get_string("output_mode"), config.get_flag("restore_clipboard"),
                                config.get_flag("trailing_space"),
                                [this] { emit notice(QStringLiteral("Release the keys to insert")); }, still_target))
                destination = Destination::Clipboard;  // left there by delivery
        } else if (destination == Destination::Clipboard) {
            _parts.copy_text(text, config.get_flag("trailing_space"));
        }
        if (config.get_flag("save_transcripts"))
            _parts.save_transcript(text);
        const QString preview = first_code_points(text, INSERTED_PREVIEW_CHARS);
        if (destination == Destination::Window) {
            emit info(QStringLiteral("Inserted: %1").arg(preview));
            _cue(Cue::Done);
            _end(QStringLiteral("inserted"), QStringLiteral("idle"));
        } else if (destination == Destination::Clipboard) {
            emit info(COPIED_MESSAGE);
            _cue(Cue::Done);
            _end(QStringLiteral("copied"), QStringLiteral("idle"));
        } else {
            emit info(QStringLiteral("Saved to history: %1").arg(preview));
            _end(QStringLiteral("kept"), QStringLiteral("idle"));
        }
    } catch (const std::exception& e) {
        emit info(QStringLiteral("Transcription error: %1").arg(exc_text(e)));
        _cue(Cue::Error);
        _end(QStringLiteral("failed"), QStringLiteral("error"));
    } catch (...) {
        emit info(QStringLiteral("Transcription error: unknown failure"));
        _cue(Cue::Error);
        _end(QStringLiteral("failed"), QStringLiteral("error"));
    }
}

void Controller::shutdown()
{
    if (_shutting_down.exchange(true))
        return;  // a second request (Quit during the wait, a signal) adds nothing
    if (_hotkey)
        _hotkey->stop();
    if (_history_hotkey)
        _history_hotkey->stop();
    _finish_start_cue();
    if (_parts.recorder->is_recording())
        _parts.recorder->stop();
    _stop_looking_ahead(false);
    {
        std::lock_guard lock(_looker_lock);
        _looker.reset();
    }
    {
        // Nothing can transcribe it without a model.
        std::lock_guard lock(_waiting_lock);
        _waiting.reset();
    }
    _finish_running_transcription();
}

// ---- model preparation -------------------------------------------------------------------

void Controller::preload_model()
{
    ++_preparations;
    start_background_thread([this] {
        _preload_worker();
        _after_preparation();
    });
}

QString Controller::model_failure() const
{
    std::lock_guard lock(_failure_lock);
    return _failure;
}

void Controller::retry_failed_model()
{
    if (_model_failed.exchange(false))
        preload_model();
}

void Controller::repair_model()
{
    _repair_asked = true;
    preload_model();
}

void Controller::_set_aside_damaged(const QString& name)
{
    const bool again = _repair_asked.exchange(false);
    if (!_parts.set_aside_damaged)
        return;
    const std::vector<QString> lines = _parts.set_aside_damaged(name, again);
    for (const QString& line : lines)
        emit info(line);
    // A model read from a damaged file, or one the user asks to repair, is read again.
    if (!lines.empty() || again)
        _parts.transcriber->unload();
}

void Controller::_preload_worker()
{
    std::lock_guard preparation(_preload_lock);
    const QString name = config.get_string("model");
    const std::uint64_t settings = _settings_applied();
    _model_ready = false;
    _model_failed = false;
    auto failed = [this](const QString& message) {
        _model_ready = false;
        {
            std::lock_guard lock(_failure_lock);
            _failure = message;
        }
        _model_failed = true;
        emit modelStatusChanged(QStringLiteral("error"));
        // Whoever stopped a dictation while the model was prepared must know it is not lost.
        emit info(_dictation_waits() ? message + QLatin1String(" - ") + KEPT_FOR_THE_MODEL : message);
    };
    _set_aside_damaged(name);
    if (!_parts.is_cached(name)) {
        _last_dl_pct = -1;
        emit modelStatusChanged(QStringLiteral("downloading"));
        emit modelProgress(QStringLiteral("Downloading %1...").arg(name));
        try {
            _parts.download(name, [this, name](std::int64_t done, std::int64_t total) { _on_dl_progress(name, done, total); });
        } catch (const std::exception& e) {
            // Canceled for the model chosen meanwhile, which the preparation waiting for this one
            // prepares now: no failure to tell.
            if (_superseded(name))
                return;
            failed(QStringLiteral("Model download failed: %1").arg(exc_text(e)));
            return;
        }
        // Another model was chosen meanwhile: the preparation waiting for this one fetches it
        // with its own progress, rather than this load fetching it unseen.
        if (_superseded(name))
            return;
    }
    emit modelStatusChanged(QStringLiteral("loading"));
    try {
        _parts.transcriber->load();
        _ready_for(settings);
        const QString dev = _parts.transcriber->active_device().value_or(QStringLiteral("cpu"));
        emit modelStatusChanged(QStringLiteral("ready"));
        emit info(QStringLiteral("Model '%1' ready (%2).").arg(name, dev));
        _prewarm_enhancer();
    } catch (const std::exception& e) {
        failed(QStringLiteral("Model load failed: %1").arg(exc_text(e)));
    }
}

bool Controller::_superseded(const QString& name) const
{
    return config.get_string("model") != name;
}

void Controller::_on_dl_progress(const QString& model, std::int64_t done, std::int64_t total)
{
    // Another model was chosen: it takes over at once instead of waiting for this download,
    // which ends here and is resumed when this model is chosen again.
    if (_superseded(model))
        throw DownloadCanceled();
    // The name is the one this download fetches, whatever the settings name by now.
    if (total == 0) {
        emit modelProgress(QStringLiteral("Downloading %1...").arg(model));
        return;
    }
    // done * 100 is exact in 64 bits for any real file size.
    const int pct = static_cast<int>(static_cast<double>(done * 100) / static_cast<double>(total));
    if (_last_dl_pct.exchange(pct) == pct)
        return;
    emit modelProgress(QStringLiteral("Downloading %1... %2% (%3/%4 MB)")
                           .arg(model)
                           .arg(pct)
                           .arg(done / 1048576)
                           .arg(total / 1048576));
}

void Controller::_prewarm_enhancer()
{
    // Fetch and load the language model off the dictation path, so the first enhanced dictation
    // does not wait for it.
    if (!config.get_flag("ai_format") || !_parts.prewarm_enhancer)
        return;
    start_background_thread([this] {
        _parts.prewarm_enhancer(
            config.get_string("ai_model"), [this](const QString& text) { emit info(text); },
            [this](const QString& text) {
                emit modelProgress(text);
                emit enhancerProgress(text);
            });
        emit enhancerProgress(QString());
    });
}

}  // namespace talvoro
