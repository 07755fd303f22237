#pragma once
// What the program's entry asks of the system before anything else runs: a console for a
// windowed program's output, and a last-chance handler for crashes outside C++.
#include <QString>

namespace talvoro {

// Connects standard output and error that lead nowhere to the console of the process that
// started this one, if it has one, so that a windowed program (no console of its own on Windows)
// still reports there; streams already redirected to a file or pipe are kept. Does nothing where
// every program has its streams.
void attach_parent_console();

// Whether a fault the user must know of at start-up is shown in a message box: a windowed
// program on Windows has no console of its own, and its tray may not be there yet to say it.
bool start_up_faults_in_a_message_box();

// Installs the system's handler for crashes that no C++ handler sees (an access violation, an
// illegal instruction, a fault at thread exit): it appends a report with the fault and the call
// stack to `log_file` and to standard error and ends the process with code 1. Does nothing where
// the crash log's own signal handlers already cover it.
void install_native_crash_handler(const QString& log_file);

// The calling thread's call stack, a frame a line, walked with the system's own unwind tables;
// empty where the C library's backtrace gives it instead.
QString native_call_stack();

}  // namespace talvoro
