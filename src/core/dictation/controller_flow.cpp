// The dictation flow around the model and the end of the program: a dictation stopped before the
// model is ready waits for it, what became of each dictation is told to the windows, Quit waits
// for a transcription that runs, and a language the recognizer does not know is said once.
#include "console.h"
#include "background_thread.h"
#include "controller.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <thread>

namespace talvoro {

void Controller::_end(const QString& outcome, const QString& state)
{
    emit dictationOutcome(outcome);
    _set_state(state);
    _take_up_waiting();
}

void Controller::_start_worker(AudioBuffer audio, Destination destination, std::optional<std::uint64_t> target)
{
    {
        std::lock_guard lock(_workers_lock);
        ++_workers;
    }
    start_background_thread([this, audio = std::move(audio), destination, target,
                             settings = _settings_applied()]() mutable {
        _transcribe_worker(std::move(audio), destination, target, settings);
        {
            std::lock_guard lock(_workers_lock);
            --_workers;
        }
        _workers_changed.notify_all();
    });
}

void Controller::_keep_for_the_model(AudioBuffer audio)
{
    const bool preparing = _preparations > 0;
    bool replaced = false;
    {
        std::lock_guard lock(_waiting_lock);
        replaced = _waiting.has_value();
        _waiting = Waiting{std::move(audio), preparing};
    }
    if (replaced)
        emit info(QStringLiteral("The earlier dictation that waited for the model was replaced by this one."));
    if (preparing || !_model_failed)
        emit info(QStringLiteral("Model is still preparing - please wait for 'Ready'."));
    else  // nothing prepares it: say why, and what keeps the dictation
        emit info(QStringLiteral("The model is not ready (%1) - %2").arg(model_failure(), KEPT_FOR_THE_MODEL));
    _end(preparing ? QStringLiteral("waiting") : QStringLiteral("model_not_ready"), QStringLiteral("idle"));
}

bool Controller::_dictation_waits()
{
    std::lock_guard lock(_waiting_lock);
    return _waiting.has_value();
}

void Controller::_take_up_waiting()
{
    if (!_model_ready || _shutting_down)
        return;
    std::optional<Waiting> taken;
    {
        // One step under the state lock, so that no request starts between the check and the change.
        std::lock_guard state(_lock);
        if (_state != QLatin1String("idle") && _state != QLatin1String("error"))
            return;  // taken up when the dictation in progress ends
        std::lock_guard lock(_waiting_lock);
        if (!_waiting)
            return;
        taken = std::move(_waiting);
        _waiting.reset();
        _state = QStringLiteral("transcribing");
    }
    emit statusChanged(QStringLiteral("transcribing"));
    // The user has been doing something else meanwhile: the text is theirs to paste where they like.
    _start_worker(std::move(taken->audio), taken->paste ? Destination::Clipboard : Destination::HistoryOnly);
}

void Controller::_after_preparation()
{
    if (--_preparations > 0)
        return;  // a newer preparation decides
    if (_model_ready) {
        _take_up_waiting();
        return;
    }
    bool waits = false;
    {
        std::lock_guard lock(_waiting_lock);
        if (_waiting) {
            // Kept until a preparation succeeds; by then the user has moved on.
            waits = _waiting->paste;
            _waiting->paste = false;
        }
    }
    if (waits)
        emit dictationOutcome(QStringLiteral("model_not_ready"));
}

void Controller::finish_before_exit()
{
    _shutting_down = true;
    {
        std::lock_guard lock(_waiting_lock);
        _waiting.reset();
    }
    std::unique_lock lock(_workers_lock);
    _workers_changed.wait_for(lock, std::chrono::milliseconds(QUIT_WAIT_MS), [&] { return _workers == 0; });
}

void Controller::_finish_running_transcription()
{
    {
        std::lock_guard lock(_workers_lock);
        if (_workers == 0)
            return;
    }
    emit finishingBeforeQuit();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(QUIT_WAIT_MS);
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        // The windows go on painting (the overlay says what is being waited for) and the
        // worker's signals are delivered meanwhile.
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            std::lock_guard lock(_workers_lock);
            if (_workers == 0 || std::chrono::steady_clock::now() >= deadline)
                loop.quit();
        });
        poll.start();
        loop.exec();
        return;
    }
    std::unique_lock lock(_workers_lock);
    _workers_changed.wait_until(lock, deadline, [&] { return _workers == 0; });
}

void Controller::_check_language(bool at_load)
{
    const Json language = config.get("language");
    if (!_parts.known_language || language.is_null() || language == Json("") || language == Json("auto"))
        return;
    const QString value = language.is_string() ? to_qstring(language) : QString::fromStdString(language.dump());
    if (language.is_string() && _parts.known_language(value))
        return;
    const QString message =
        QStringLiteral("Language error: '%1' is not a language the speech model knows - detecting the language instead.")
            .arg(value);
    console_line("config", message);
    if (at_load)  // the windows connect after the controller is made: told once the event loop runs
        QMetaObject::invokeMethod(this, [this, message] { emit info(message); }, Qt::QueuedConnection);
    else
        emit info(message);
}

}  // namespace talvoro
