#pragma once
// What the application object says about the program: its name, its icon, and that closing the
// last window does not end it (the tray's Quit does).
namespace talvoro {

// Call once, right after the QApplication is made.
void set_application_identity();

}  // namespace talvoro
