#pragma once
#include <QProcess>

namespace talvoro::test {

// Asks a helper process to end, and kills it when it does not within a few seconds.
inline void end_process(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(3000);
}

}  // namespace talvoro::test
