#pragma once
// Waiting for another process to end: the installer's request to quit returns only once the
// running copy has gone, so that its files can be replaced.
#include <QtGlobal>

namespace talvoro {

// Whether the process `pid` has ended (or never ran) within `timeout_ms`.
bool wait_for_process_end(qint64 pid, int timeout_ms);

}  // namespace talvoro
