// The Linux desktop's conventions: thread names through pthreads, an autostart desktop entry,
// /proc for the running program, and "\n" line endings.
#include "line_ending.h"
#include "sign_in_launcher.h"
#include "thread_name.h"

#include <QFileInfo>
#include <pthread.h>

namespace talvoro {

const char* const LINE_ENDING = "\n";

void set_thread_name(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

LauncherStyle native_launcher_style()
{
    return LauncherStyle::AutostartEntry;
}

QString running_executable_path()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

}  // namespace talvoro
