#pragma once

namespace talvoro {

// Text files the program writes for people (settings, history, logs) use the system's own line
// ending: "\r\n" on Windows, "\n" elsewhere.
extern const char* const LINE_ENDING;

}  // namespace talvoro
