// The channel's folder on Linux, and the peer's user from the socket's credentials
// (SO_PEERCRED: the connecting process's at connect(), the server's at listen()).
#include "private_channel.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro {
namespace {

// Whether `path` is a folder only this user can enter; else `why` says what is wrong.
bool is_private_folder(const QString& path, QString* why)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        *why = QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (S_ISLNK(st.st_mode))
        *why = QStringLiteral("%1 is a symbolic link").arg(path);
    else if (!S_ISDIR(st.st_mode))
        *why = QStringLiteral("%1 is not a folder").arg(path);
    else if (st.st_uid != ::geteuid())
        *why = QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
    else if ((st.st_mode & 077) != 0)
        *why = QStringLiteral("%1 is open to other users (mode %2)").arg(path).arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    else
        return true;
    return false;
}

}  // namespace

QString private_channel_folder(QString* why)
{
    QString ignored;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && is_private_folder(runtime, &ignored))
        return runtime;
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("talvoro-%1").arg(::geteuid()));
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("%1 cannot be made: %2").arg(own, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    if (!is_private_folder(own, why))
        return {};
    why->clear();
    return own;
}

bool peer_is_this_user(qintptr descriptor, bool peer_is_server)
{
    (void)peer_is_server;  // the kernel keeps the credentials of either end
    struct ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

}  // namespace talvoro
