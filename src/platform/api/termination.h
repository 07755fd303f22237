#pragma once
#include <functional>

namespace talvoro {

// Calls `on_request` once, on a thread of the platform's, when the system asks the program to
// end: SIGTERM or SIGINT (as at log-out, or Ctrl+C in a terminal) on Linux; a console's close,
// Ctrl+C, log-off or shutdown on Windows. The callback hands the request over to the program's
// own thread and returns; the process is ended by the program, not by the request. Call once.
void watch_termination_requests(std::function<void()> on_request);

}  // namespace talvoro
