#pragma once

namespace talvoro {

// How many processors the process may keep busy at once: those its affinity mask lets it run
// on, and no more than its CPU quota allows (a control group's or a job object's, rounded up).
// At least 1. Asked of the system at each call; the mask can change while the program runs.
int usable_processors();

// How many of those processors are cores of their own: the hardware threads of one core (SMT,
// Hyper-Threading) count once, since they share the core's arithmetic units, which a
// transcription keeps busy. At least 1, at most usable_processors().
int usable_cores();

}  // namespace talvoro
