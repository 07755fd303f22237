#include "start_cue.h"

#include "background_thread.h"
#include "thread_name.h"

#include <algorithm>

namespace talvoro {
namespace {

// The wait is cut into slices so that a recording stopped meanwhile drops the cue at once.
constexpr std::chrono::milliseconds WAIT_SLICE{10};

}  // namespace

StartCue::StartCue(AudioInput& recorder, std::function<void()> sound) : _recorder(recorder), _sound(std::move(sound))
{
    // Until the cue has sounded, whatever the microphone hears is not the user's dictation: the
    // last dictation's cue may still be heard.
    _recorder.mute();
    try {
        _thread = std::thread([this] { _run(); });
    } catch (...) {
        _recorder.unmute(std::chrono::milliseconds(0));
        throw;
    }
}

StartCue::~StartCue()
{
    finish();
}

void StartCue::finish()
{
    _dropped = true;
    if (_thread.joinable())
        _thread.join();
}

void StartCue::_run()
{
    set_thread_name("start-cue");
    const auto deadline = std::chrono::steady_clock::now() + CUE_AUDIO_WAIT;
    while (!_recorder.wait_for_audio(WAIT_SLICE)) {
        if (_dropped || !_recorder.is_recording()) {
            _recorder.unmute(std::chrono::milliseconds(0));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;  // a microphone this slow still gets its cue
    }
    // Once the microphone delivers, the cue sounds even when the recording is being stopped: it
    // is short, and the user pressed after it.
    const auto cue_at = std::chrono::steady_clock::now();
    _play();
    // The microphone delivers in real time: the time since the cue began is the audio muted since.
    const auto muted = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cue_at);
    _recorder.unmute(std::max(CUE_ECHO_TAIL, CUE_QUIET_SPAN - muted));
}

void StartCue::_play()
{
    run_for_at_most(
        [sound = _sound] {
            try {
                sound();
            } catch (...) {
                // A cue that fails is silent.
            }
        },
        CUE_PLAY_LIMIT);
}

}  // namespace talvoro
