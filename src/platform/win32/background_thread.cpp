// Windows: no thread is ever detached (thread_reaper.h says why).
#include "background_thread.h"

#include "thread_reaper.h"

namespace talvoro {

void start_background_thread(std::function<void()> work)
{
    // Never destroyed: its threads may still run while the process ends.
    static ThreadReaper* const reaper = new ThreadReaper;
    reaper->start(std::move(work));
}

}  // namespace talvoro
