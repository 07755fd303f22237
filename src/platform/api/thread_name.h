#pragma once

namespace talvoro {

// Names the calling thread for debuggers and process listings ("hotkey-dispatch"); at most 15
// characters are kept. Does nothing where the system has no such name.
void set_thread_name(const char* name);

// The system's number for the calling thread, as debuggers and process listings show it. Safe in
// a signal handler.
long thread_number();

// Copies the calling thread's name into `out` (`size` bytes, ended by a zero); false where the
// system keeps none or cannot tell. Safe in a signal handler.
bool thread_name_of_caller(char* out, unsigned size);

}  // namespace talvoro
