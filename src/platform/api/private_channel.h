#pragma once
// A local channel between two copies of the program that only the user's own processes can
// reach: where its socket may live, and who is at the other end of a connection.
#include <QString>
#include <QtGlobal>

namespace talvoro {

// The folder for the channel's socket file: $XDG_RUNTIME_DIR when it is the user's own (a real
// folder, not a symbolic link, owned by the user, closed to everyone else); else the folder
// talvoro-<uid> in the temporary folder, made with access for the user only and checked the
// same way. Empty, with `why` naming the folder and the fault, when neither can be trusted.
// Empty with `why` empty where the system names channels without a folder (Windows' pipes).
QString private_channel_folder(QString* why);

// Whether the process at the other end of a connected local socket (`descriptor` as
// QLocalSocket gives it) runs as this process's user. `peer_is_server`: the socket was
// connected by this process, so the other end is the server; else it was accepted.
bool peer_is_this_user(qintptr descriptor, bool peer_is_server);

}  // namespace talvoro
