#pragma once
// The start cue tells the user to speak, so it sounds once the microphone delivers audio, not
// before: a device takes from a few to several hundred milliseconds to deliver once opened
// (a Bluetooth headset longer), and words said before that are lost. What the microphone hears of
// the cue (laptop speakers, a headset's sidetone) is recorded as silence, so that a tone never
// reaches the filter and the decoder, whose no-speech guard and level raise it would mislead.
#include "collaborators.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace talvoro {

// How long the cue waits for the microphone's first samples; after that it sounds anyway.
inline constexpr std::chrono::milliseconds CUE_AUDIO_WAIT{3000};
// What is kept silent of the recording around the cue, from the moment it starts: at least
// CUE_QUIET_SPAN, and CUE_ECHO_TAIL more after it has played. The output's stop returns a little
// before the tone has played: on the test microphone of tests/support/pulse.sh
// (bench/first_sample_bench) the tone is heard until 14 ms after the cue's call returns, 86 ms
// after it began; in the test of dictations through the real recorder, on busy cores, until 150 ms
// after the call returned for the process's first cue, 235 ms after it began. A listener answers a
// tone after 0.2 s at the quickest, and hears it when the microphone does, so speech comes later.
inline constexpr std::chrono::milliseconds CUE_QUIET_SPAN{250};
inline constexpr std::chrono::milliseconds CUE_ECHO_TAIL{40};
// How long the recording stays silent for a cue that has not played by then: an output that takes
// no sound (a suspended or stalled device) never lets the cue finish, and its tone is not heard
// anyway. Twice the longest a tone was heard after it began above (235 ms).
inline constexpr std::chrono::milliseconds CUE_PLAY_LIMIT{500};

class StartCue {
public:
    // Mutes `recorder` and waits for its first samples on a thread of its own; `sound` plays the
    // cue and returns once it has played (it runs on a thread of its own, which nobody waits for
    // past CUE_PLAY_LIMIT). Throws std::system_error when no thread can be had.
    StartCue(AudioInput& recorder, std::function<void()> sound);
    ~StartCue();  // finish()
    StartCue(const StartCue&) = delete;
    StartCue& operator=(const StartCue&) = delete;

    // Returns once the cue has played or CUE_PLAY_LIMIT has passed since it began; a cue still
    // waiting for the microphone is dropped. Call it before the recording stops.
    void finish();

private:
    void _run();
    // Plays the cue; returns once it has played, or after CUE_PLAY_LIMIT.
    void _play();

    AudioInput& _recorder;
    const std::function<void()> _sound;
    std::atomic<bool> _dropped{false};
    std::thread _thread;
};

}  // namespace talvoro
