#pragma once
// `talvoro --toggle` and its kin: a start that only tells the running copy what to do (a desktop's
// own shortcut bound to the command line, where the program cannot grab keys itself) and ends.
#include <QByteArray>
#include <optional>

namespace talvoro {

class Controller;

// The command that the arguments name ("toggle" for `--toggle`), or none when they name none.
std::optional<QByteArray> running_copy_command(int argc, char** argv);

// Hands `command` to the running copy and returns at once: 0 when it took it, else 1 with a line
// on the console.
int send_to_running_copy(int argc, char** argv, const QByteArray& command);

// In the running copy: does what `command` asks; false when it is not one of the commands.
bool run_running_copy_command(Controller& controller, const QByteArray& command);

}  // namespace talvoro
