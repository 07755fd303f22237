#pragma once

namespace talvoro {

// Names the calling thread for debuggers and process listings ("hotkey-dispatch"); at most 15
// characters are kept. Does nothing where the system has no such name.
void set_thread_name(const char* name);

}  // namespace talvoro
