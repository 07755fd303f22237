// Linked by the cross-compile check only: proves that the Windows backend builds and links on
// its own, with nothing but the platform interfaces. Never run here.
#include "platform.h"
#include "processor_cores.h"

int main()
{
    const auto platform = talvoro::make_platform();
    return platform && platform->has_keyboard() && talvoro::usable_processors() > 0 ? 0 : 1;
}
