#include "look_ahead.h"

#include "thread_name.h"

#include <algorithm>
#include <chrono>

namespace talvoro {

AheadLooker::AheadLooker(AudioInput& recorder, SpeechRecognizer& recognizer, std::optional<QString> language,
                         bool vad_filter, QString initial_prompt)
    : _recorder(recorder), _recognizer(recognizer), _language(std::move(language)), _vad_filter(vad_filter),
      _prompt(std::move(initial_prompt))
{
    _thread = std::thread([this] { _loop(); });
}

AheadLooker::~AheadLooker()
{
    stop();
    if (_thread.joinable())
        _thread.join();
}

void AheadLooker::stop()
{
    {
        std::lock_guard lock(_lock);
        _stopped = true;
    }
    _wake.notify_all();
}

void AheadLooker::_loop()
{
    set_thread_name("look-ahead-tick");
    using Clock = std::chrono::steady_clock;
    auto interval = std::chrono::milliseconds(LOOK_AHEAD_INTERVAL_MS);
    for (;;) {
        {
            std::unique_lock lock(_lock);
            if (_wake.wait_for(lock, interval, [this] { return _stopped; }))
                return;
        }
        if (!_recorder.is_recording())
            continue;
        const auto t0 = Clock::now();
        try {
            _recognizer.look_ahead(_recorder.recorded_so_far(), _language, _vad_filter, _prompt);
        } catch (...) {
            // A look that fails leaves the dictation to its usual path.
        }
        // The filter reads the whole recording each time: a long one is looked at less often.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        interval = std::max(std::chrono::milliseconds(LOOK_AHEAD_INTERVAL_MS), 2 * took);
    }
}

}  // namespace talvoro
