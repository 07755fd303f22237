// A Windows program for the Wine check: it installs the native crash handler, then writes
// through a null pointer, or returns through a stack whose frames an overrun filled with bytes
// that are no address ("smashed"). The handler must append a report (the fault, the time and
// the thread before the stack) to the log named on the command line and end with code 1.
//   win32_crash_check.exe <log file> [null|smashed]
#include "process_hooks.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Outside any namespace and not inlined, so that it is a frame of its own on the stack.
[[gnu::noinline]] void write_through(volatile int* where)
{
    *where = 1;
}

// Overwrites its own frame record and its callers' frames, then returns through them.
[[gnu::noinline]] void return_through_a_smashed_stack()
{
    auto* frame = static_cast<volatile std::uintptr_t*>(__builtin_frame_address(0));
    for (int i = 0; i < 32; ++i)
        frame[i] = static_cast<std::uintptr_t>(0x4141414141414141ull);
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: win32_crash_check.exe <log file>\n");
        return 2;
    }
    talvoro::install_native_crash_handler(QString::fromLocal8Bit(argv[1]));
    if (argc > 2 && std::strcmp(argv[2], "smashed") == 0)
        return_through_a_smashed_stack();
    volatile int* nowhere = nullptr;
    write_through(nowhere);
    return 0;  // not reached: both fault
}
