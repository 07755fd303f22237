#pragma once

namespace talvoro {

// The headless self-test: brings the engines up, runs them once, writes selftest.log.
// Returns the process exit code: 0 passed, 1 failed.
int run_selftest();

}  // namespace talvoro
