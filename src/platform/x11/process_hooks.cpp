// On Linux a program always has its standard streams, and the crash log's POSIX signal handlers
// report native crashes.
#include "process_hooks.h"

namespace talvoro {

void attach_parent_console() {}

bool start_up_faults_in_a_message_box() { return false; }

void install_native_crash_handler(const QString& log_file)
{
    (void)log_file;
}

QString native_call_stack() { return {}; }

}  // namespace talvoro
