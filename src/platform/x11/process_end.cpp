#include "process_end.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <csignal>

namespace talvoro {
namespace {

// Whether the process has ended: its id is free, or it is a zombie that its parent has not
// collected yet (/proc/<pid>/stat gives the state after the parenthesised name).
bool has_ended(qint64 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return !stat.exists();
    const QByteArray line = stat.readAll();
    const qsizetype end_of_name = line.lastIndexOf(')');
    return end_of_name >= 0 && line.mid(end_of_name + 2, 1) == "Z";
}

}  // namespace

// Not our child, so nothing to wait on: the process is polled until it has ended.
bool wait_for_process_end(qint64 pid, int timeout_ms)
{
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        if (has_ended(pid))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
}

}  // namespace talvoro
