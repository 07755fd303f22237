// A Windows program for the Wine check: it installs the native crash handler and writes through
// a null pointer. The handler must append a report (the fault, the time and the thread before
// the stack) to the log named on the command line and end the process with code 1.
//   win32_crash_check.exe <log file>
#include "process_hooks.h"

#include <cstdio>

// Outside any namespace and not inlined, so that it is a frame of its own on the stack.
[[gnu::noinline]] void write_through(volatile int* where)
{
    *where = 1;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: win32_crash_check.exe <log file>\n");
        return 2;
    }
    talvoro::install_native_crash_handler(QString::fromLocal8Bit(argv[1]));
    volatile int* nowhere = nullptr;
    write_through(nowhere);
    return 0;  // not reached: the write faults
}
