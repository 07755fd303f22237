#pragma once
#include "collaborators.h"

namespace talvoro {

class Config;
class Platform;

// The controller's collaborators as this build provides them. Hotkeys, delivery and cues use
// `platform`, which must outlive them (the program keeps it for its whole life).
ControllerParts make_controller_parts(Config& config, Platform& platform);

}  // namespace talvoro
