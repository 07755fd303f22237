/*
 * Builds the line before taking the lock, so threads calling this wait only for output and their
 * lines never mix.
 */
#include "console.h"

#include <cstdio>
#include <mutex>

namespace talvoro {

void console_line(const char* tag, const QString& message)
{
    static std::mutex out_mutex;
    const QByteArray line = QByteArray("[") + tag + "] " + message.toUtf8() + "\n";
    std::lock_guard lock(out_mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

}  // namespace talvoro
