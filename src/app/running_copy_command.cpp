#include "running_copy_command.h"

#include "config.h"
#include "controller.h"
#include "single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

namespace talvoro {
namespace {

struct Command {
    const char* flag;
    const char* name;
    void (*run)(Controller&);
};

// --start and --stop make push-to-talk out of a press binding and a release binding.
const Command COMMANDS[] = {
    {"--toggle", "toggle", [](Controller& c) { c.toggle(); }},
    {"--start", "start", [](Controller& c) { c.start_recording(); }},
    {"--stop", "stop", [](Controller& c) { c.stop_recording(); }},
    {"--cancel", "cancel", [](Controller& c) { c.cancel(); }},
    {"--history", "history", [](Controller& c) { emit c.historyRequested(); }},
};

}  // namespace

std::optional<QByteArray> running_copy_command(int argc, char** argv)
{
    if (argc != 2)
        return std::nullopt;
    for (const Command& c : COMMANDS) {
        if (std::strcmp(argv[1], c.flag) == 0)
            return QByteArray(c.name);
    }
    return std::nullopt;
}

int send_to_running_copy(int argc, char** argv, const QByteArray& command)
{
    // Neither a window nor a display: a shortcut's command may run where there is none.
    const QCoreApplication app(argc, argv);
    // Not config_dir(), which would make the folder where no copy ever ran.
    const QString dir = config_dir_path();
    QString why = QStringLiteral("Talvoro is not running");
    if (QDir(dir).exists() && SingleInstance::send_command(dir, command, &why))
        return 0;
    std::fprintf(stderr, "talvoro: %s\n", why.toLocal8Bit().constData());
    return 1;
}

bool run_running_copy_command(Controller& controller, const QByteArray& command)
{
    for (const Command& c : COMMANDS) {
        if (command == c.name) {
            c.run(controller);
            return true;
        }
    }
    return false;
}

}  // namespace talvoro
