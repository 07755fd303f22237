#pragma once

namespace talvoro::portal {

// Whether the user's desktop session is a Wayland one (XDG_SESSION_TYPE, else WAYLAND_DISPLAY),
// where a program hears no keys of other windows and must ask the desktop for its shortcuts.
bool desktop_session_is_wayland();

}  // namespace talvoro::portal
