#include "sounds.h"
#include "background_thread.h"

#include "beeper.h"
#include "thread_name.h"

#include <thread>

namespace talvoro::sounds {

namespace {

void beep_here(Beeper& beeper, int freq, int dur_ms)
{
    try {
        beeper.beep(freq, dur_ms);
    } catch (...) {
        // No sound and no message.
    }
}

}  // namespace

void _beep(std::shared_ptr<Beeper> beeper, int freq, int dur_ms)
{
    if (!beeper)
        return;
    try {
        // Nobody waits for it: a cue never keeps the process alive, and cues do not wait for each other.
        start_background_thread([beeper = std::move(beeper), freq, dur_ms] {
            set_thread_name("cue");
            beep_here(*beeper, freq, dur_ms);
        });
    } catch (...) {
        // Not even a thread could be had: the cue is skipped.
    }
}

void play(const std::shared_ptr<Beeper>& beeper, Cue cue)
{
    for (const Tone& t : CUES) {
        if (t.cue == cue)
            _beep(beeper, t.freq, t.dur_ms);
    }
}

void play_now(const std::shared_ptr<Beeper>& beeper, Cue cue)
{
    if (!beeper)
        return;
    for (const Tone& t : CUES) {
        if (t.cue == cue)
            beep_here(*beeper, t.freq, t.dur_ms);
    }
}

void start(const std::shared_ptr<Beeper>& beeper) { play(beeper, Cue::Start); }
void stop(const std::shared_ptr<Beeper>& beeper) { play(beeper, Cue::Stop); }
void done(const std::shared_ptr<Beeper>& beeper) { play(beeper, Cue::Done); }
void error(const std::shared_ptr<Beeper>& beeper) { play(beeper, Cue::Error); }

}  // namespace talvoro::sounds
