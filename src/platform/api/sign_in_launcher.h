#pragma once
// What launch at sign-in needs to know of the operating system: which kind of launcher file the
// desktop runs when the user signs in, and where the running program lives when no Qt
// application object can say it.
#include <QString>

namespace talvoro {

enum class LauncherStyle {
    StartupScript,   // a script in the per-user Startup folder, run hidden at sign-in
    AutostartEntry,  // a desktop entry in the autostart folder
};

LauncherStyle native_launcher_style();

// The running executable's path as the system reports it, or empty when it cannot say.
QString running_executable_path();

}  // namespace talvoro
