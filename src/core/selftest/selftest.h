#pragma once
#include <QString>

namespace talvoro {

// The headless self-test: loads tiny.en on the CPU, transcribes one second of silence with the
// voice-activity filter, brings the language-model runtime up (and runs one enhancement when
// the default model is on disk), and writes a one-line verdict to selftest.log beside the crash
// log. Returns the process exit code: 0 passed, 1 failed. A failure report that cannot be
// written either escapes to the crash hook.
int run_selftest();

// selftest.log in the crash log's folder.
QString selftest_log_path();

// The quoted representation the self-test writes: single quotes (double quotes when the text
// holds a single quote and no double quote), with backslash escapes for the quote, backslashes,
// control characters and non-printable characters.
QString quoted_repr(const QString& text);

}  // namespace talvoro
