#pragma once
#include "collaborators.h"

namespace talvoro {

class Config;

// The controller's collaborators as this build provides them.
ControllerParts make_controller_parts(Config& config);

}  // namespace talvoro
