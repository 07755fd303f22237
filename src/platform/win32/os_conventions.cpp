// Windows' conventions: a script in the Startup folder, "\r\n" line endings. Threads keep the
// names the system gives them, and the program's path comes from the Qt application object.
#include "line_ending.h"
#include "sign_in_launcher.h"
#include "thread_name.h"
#include "windows_api.h"

namespace talvoro {

const char* const LINE_ENDING = "\r\n";

void set_thread_name(const char* name)
{
    (void)name;
}

long thread_number()
{
    return static_cast<long>(GetCurrentThreadId());
}

bool thread_name_of_caller(char* out, unsigned size)
{
    if (size > 0)
        out[0] = '\0';
    return false;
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
