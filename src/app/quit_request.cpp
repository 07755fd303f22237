#include "quit_request.h"

#include "config.h"
#include "console.h"
#include "single_instance.h"

#include <QCoreApplication>
#include <QDir>

namespace talvoro {
namespace {

// Long enough for a dictation that is being transcribed to reach the history before the copy
// ends (its quit lets that finish).
constexpr int QUIT_WAIT_MS = 30000;

}  // namespace

int quit_running_copy(int argc, char** argv)
{
    // No windows and no display: the request goes over the one-copy channel only.
    QCoreApplication app(argc, argv);
    // Not config_dir(), which would make the folder where no copy ever ran.
    const QString dir = config_dir_path();
    if (!QDir(dir).exists()) {
        console_line("quit", QStringLiteral("no copy of Talvoro runs"));
        return 0;
    }
    const bool gone = SingleInstance::ask_to_quit(dir, QUIT_WAIT_MS);
    console_line("quit", gone ? QStringLiteral("no copy of Talvoro runs")
                              : QStringLiteral("the running copy of Talvoro did not quit"));
    return gone ? 0 : 1;
}

}  // namespace talvoro
