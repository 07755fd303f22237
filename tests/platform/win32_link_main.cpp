// Linked by the cross-compile check only: proves that the Windows backend builds and links on
// its own, with nothing but the platform interfaces. Never run here.
#include "platform.h"

int main()
{
    const auto platform = talvoro::make_platform();
    return platform && platform->has_keyboard() ? 0 : 1;
}
