#pragma once
// Which X windows are terminal emulators, told by their WM_CLASS. Terminals paste on
// Ctrl+Shift+V: Ctrl+V is a key they hand to the program running inside (a literal ^V).
// No X header here, so that the rule can be checked without a display.
#include <string_view>

namespace talvoro::x11 {

// True when either part of a WM_CLASS, the instance name or the class name, is a known
// terminal emulator's, compared without regard to case ("XTerm", "URxvt", "org.gnome.Terminal",
// "st-256color"). Whole names only: "st" is a terminal, "stellarium" is not.
bool is_terminal_class(std::string_view instance, std::string_view class_name);

}  // namespace talvoro::x11
