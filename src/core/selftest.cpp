#include "selftest.h"

#include <cstdio>

namespace talvoro {

int run_selftest()
{
    // The engines are not wired into this build yet: a self-test that cannot run fails.
    std::fputs("self-test: the speech engine is not part of this build yet\n", stderr);
    return 1;
}

}  // namespace talvoro
