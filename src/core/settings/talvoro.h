#pragma once
// The program's name, shared by every module (its version is in app_version.h).
#include "line_ending.h"

namespace talvoro {

inline constexpr const char* APP_NAME = "Talvoro";

}  // namespace talvoro
