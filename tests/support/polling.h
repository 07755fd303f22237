#pragma once
// Waiting for what other processes and threads do: the condition is polled until a deadline on
// the wall clock. The deadline is only there for a condition that never comes; a slow or busy
// machine just takes longer to meet it, so it is generous.
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>

namespace talvoro::test {

inline constexpr int GENEROUS_SECONDS = 60;

// Polls `probe` every 50 ms until it holds (true) or `seconds` have passed (false).
inline bool eventually(const std::function<bool()>& probe, double seconds = GENEROUS_SECONDS)
{
    const QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!probe()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// What a tool printed on its standard output; it is given as long to finish.
inline QString tool_output(const QString& program, const QStringList& args, int seconds = GENEROUS_SECONDS)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(seconds * 1000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace talvoro::test
