#pragma once
// The crash log: reports of failures that nothing else caught, appended to error.log in the
// settings folder and written to standard error. Usable before anything else is set up.
#include <QString>
#include <exception>

namespace talvoro {

// error.log in Talvoro under APPDATA, or under the home folder when APPDATA is unset or empty.
QString crash_log_path();

// Appends one report (kind, message, call stack) to the crash log, creating its folder, and
// writes the same report to standard error. Never fails: a log that cannot be written is skipped.
void write_crash_report(const QString& kind, const QString& message, const QString& stack);

// Reports a caught failure with the current call stack.
void report_exception(std::exception_ptr failure);

// The call stack of the calling thread, one frame a line, as far as the platform can tell.
QString current_stack();

// Reports failures that escape to std::terminate, and fatal signals, then ends with code 1.
void install_crash_hook();

// Lets a fatal signal be reported also when this thread has run out of stack: gives it a stack
// of its own for the report (the thread that installs the hook has one). Cheap to call again.
void report_crashes_on_this_thread();

}  // namespace talvoro
