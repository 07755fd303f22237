#pragma once
#include <QString>

namespace talvoro {

// One line on standard output, "[tag] message", flushed at once. Safe from any thread.
void console_line(const char* tag, const QString& message);

}  // namespace talvoro
