#pragma once
// Audio cues: four short beeps that tell the user where a dictation stands. Each cue sounds on a
// thread of its own and returns at once; failures are silent.
#include "collaborators.h"

#include <memory>

namespace talvoro {

class Beeper;

namespace sounds {

struct Tone {
    Cue cue;
    int freq;    // Hz
    int dur_ms;  // milliseconds
};

inline constexpr Tone CUES[] = {
    {Cue::Start, 880, 90},
    {Cue::Stop, 620, 90},
    {Cue::Done, 1040, 70},
    {Cue::Error, 300, 200},
};

// Starts a thread that sounds one tone on `beeper` and ends; returns at once, never throws.
void _beep(std::shared_ptr<Beeper> beeper, int freq, int dur_ms);

void start(const std::shared_ptr<Beeper>& beeper);
void stop(const std::shared_ptr<Beeper>& beeper);
void done(const std::shared_ptr<Beeper>& beeper);
void error(const std::shared_ptr<Beeper>& beeper);

// The cue by name, for the controller.
void play(const std::shared_ptr<Beeper>& beeper, Cue cue);
// The cue on this thread: returns once it has played; never throws.
void play_now(const std::shared_ptr<Beeper>& beeper, Cue cue);

}  // namespace sounds
}  // namespace talvoro
