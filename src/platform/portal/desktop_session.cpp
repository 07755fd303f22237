#include "desktop_session.h"

#include <QString>

namespace talvoro::portal {

bool desktop_session_is_wayland()
{
    const QString type = qEnvironmentVariable("XDG_SESSION_TYPE");
    if (!type.isEmpty())
        return type == QLatin1String("wayland");
    return !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
}

}  // namespace talvoro::portal
