#pragma once

namespace talvoro {

// The switch that asks a running copy to quit (the installer runs it before it replaces the
// program's files).
inline constexpr const char* QUIT_FLAG = "--quit";

// `talvoro --quit`: asks the copy that runs for this user to quit and waits until it has gone,
// at most a bound. Returns 0 when no copy runs any more, 1 when one still does.
int quit_running_copy(int argc, char** argv);

}  // namespace talvoro
