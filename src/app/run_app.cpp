// The entry: the allocator's settings and the crash hook first, then a command for the running
// copy (--toggle, --quit, ...), the version, the self-test, or the application.
#include "app.h"
#include "app_version.h"
#include "clipboard_holder.h"
#include "crash_log.h"
#include "memory_allocator.h"
#include "process_hooks.h"
#include "quit_request.h"
#include "running_copy_command.h"
#include "selftest.h"
#include "talvoro.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Ends without static destructors: a worker still running can never touch a destroyed object.
// std::_Exit rather than std::quick_exit, which MinGW's C runtime lacks: nothing registers
// at_quick_exit handlers and the streams are flushed here, so the two end alike.
[[noreturn]] void finish(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv)
{
    // The program run again to keep its clipboard content alive once it has ended: nothing else.
    if (argc == 2 && std::strcmp(argv[1], talvoro::CLIPBOARD_HOLDER_FLAG) == 0)
        finish(talvoro::run_clipboard_holder());
    talvoro::tune_memory_allocator();  // before any thread starts
    talvoro::attach_parent_console();
    talvoro::install_crash_hook();
    if (const auto command = talvoro::running_copy_command(argc, argv))
        finish(talvoro::send_to_running_copy(argc, argv, *command));
    for (int i = 1; i < argc; ++i) {
        // Answered before any window, tray or one-copy check: a running copy is not asked.
        if (std::strcmp(argv[i], "--version") == 0) {
            const bool printed = std::printf("%s %s\n", talvoro::APP_NAME, talvoro::APP_VERSION) > 0;
            finish(printed && std::fflush(stdout) == 0 ? 0 : 1);
        }
        if (std::strcmp(argv[i], "--selftest") == 0)
            finish(talvoro::run_selftest());
        if (std::strcmp(argv[i], talvoro::QUIT_FLAG) == 0)
            finish(talvoro::quit_running_copy(argc, argv));
    }
    // Failures other than an exit request are not caught here: they reach the crash hook
    // with the stack of the throw intact, which reports them and ends with code 1.
    int code;
    try {
        code = talvoro::app_main(argc, argv);
    } catch (const talvoro::ExitRequest& request) {
        code = request.code;
    }
    finish(code);
}
