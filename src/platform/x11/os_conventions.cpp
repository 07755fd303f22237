// The Linux desktop's conventions: thread names through pthreads, an autostart desktop entry,
// /proc for the running program, and "\n" line endings.
#include "line_ending.h"
#include "sign_in_launcher.h"
#include "thread_name.h"

#include <QFileInfo>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace talvoro {

const char* const LINE_ENDING = "\n";

void set_thread_name(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

long thread_number()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

bool thread_name_of_caller(char* out, unsigned size)
{
    char name[16 + 1] = {};  // the kernel keeps 16 bytes, the zero included
    if (size == 0 || ::prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
        return false;
    unsigned i = 0;
    for (; i + 1 < size && name[i] != '\0'; ++i)
        out[i] = name[i];
    out[i] = '\0';
    return i > 0;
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
