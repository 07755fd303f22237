// The backend choice outside Windows: X11 when a display answers, else the null backend.
#include "platform.h"
#include "x11/x11_platform.h"

namespace talvoro {

std::unique_ptr<Platform> make_platform()
{
    if (auto x11 = x11::make_x11_platform_if_reachable())
        return x11;
    return make_null_platform();
}

}  // namespace talvoro
