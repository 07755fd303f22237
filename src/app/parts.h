#pragma once
#include "collaborators.h"

namespace talvoro {

class Config;
class DesktopShortcuts;
class Platform;

// The controller's collaborators as this build provides them. Hotkeys, delivery and cues use
// `platform`, which must outlive them (the program keeps it for its whole life). With `desktop`,
// the hotkeys are the desktop's shortcuts instead of keys the platform listens for; it must
// outlive them too.
ControllerParts make_controller_parts(Config& config, Platform& platform, DesktopShortcuts* desktop = nullptr);

}  // namespace talvoro
