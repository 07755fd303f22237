// Windows' conventions: a script in the Startup folder, "\r\n" line endings. Threads keep the
// names the system gives them, and the program's path comes from the Qt application object.
#include "line_ending.h"
#include "sign_in_launcher.h"
#include "thread_name.h"

namespace talvoro {

const char* const LINE_ENDING = "\r\n";

void set_thread_name(const char* name)
{
    (void)name;
}

LauncherStyle native_launcher_style()
{
    return LauncherStyle::StartupScript;
}

QString running_executable_path()
{
    return {};
}

}  // namespace talvoro
