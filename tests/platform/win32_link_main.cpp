// Linked by the cross-compile check only: proves that the Windows backend builds and links on
// its own, with nothing but the platform interfaces. Never run here.
#include "memory_allocator.h"
#include "platform.h"
#include "processor_cores.h"

int main()
{
    talvoro::tune_memory_allocator();
    const auto platform = talvoro::make_platform();
    return platform && platform->has_keyboard() && talvoro::usable_processors() > 0 ? 0 : 1;
}
