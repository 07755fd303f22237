#pragma once
// Where the launcher that starts the program at sign-in belongs on this desktop.
#include <string>

namespace talvoro {

struct LauncherLocation {
    enum class Format { VBScript, DesktopEntry };

    std::string folder;     // created on demand by whoever writes the launcher
    std::string file_name;  // "Talvoro.vbs" or "Talvoro.desktop"
    Format format = Format::DesktopEntry;
};

}  // namespace talvoro
