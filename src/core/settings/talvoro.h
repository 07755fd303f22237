#pragma once
// The program's name and version, shared by every module.
#include "line_ending.h"

namespace talvoro {

inline constexpr const char* APP_NAME = "Talvoro";
inline constexpr const char* APP_VERSION = "0.6.4";

}  // namespace talvoro
