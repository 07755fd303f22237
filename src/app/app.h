#pragma once

namespace talvoro {

// Leaves the program with `code` from anywhere on the start-up path; not a failure.
struct ExitRequest {
    int code;
};

// The application main: start-up order, then the event loop. Returns the exit code.
int app_main(int argc, char** argv);

}  // namespace talvoro
