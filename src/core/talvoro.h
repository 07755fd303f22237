#pragma once
// The program's name and version, shared by every module.

namespace talvoro {

inline constexpr const char* APP_NAME = "Talvoro";
inline constexpr const char* APP_VERSION = "0.6.4";

// Text files use the platform's line ending.
#ifdef _WIN32
inline constexpr const char* LINE_ENDING = "\r\n";
#else
inline constexpr const char* LINE_ENDING = "\n";
#endif

}  // namespace talvoro
