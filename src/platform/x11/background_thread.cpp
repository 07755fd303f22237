// Linux: a detached thread, as the C++ library gives it.
#include "background_thread.h"

#include <thread>

namespace talvoro {

void start_background_thread(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

}  // namespace talvoro
