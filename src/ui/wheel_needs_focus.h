#pragma once
// A drop-down that changes under the mouse wheel only once the user has put the focus on it: a
// notch while scrolling a window past it must not pick another model (and start its download).
#include <QWidget>

namespace talvoro {

// The wheel over `box` without the focus goes to the widgets around it (a scroll area scrolls),
// and the wheel no longer gives it the focus.
void wheel_needs_focus(QWidget& box);

}  // namespace talvoro
