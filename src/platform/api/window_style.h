#pragma once
// Window-system styles that toolkit flags cannot express.
#include <cstdint>

namespace talvoro {

class WindowStyle {
public:
    virtual ~WindowStyle() = default;
    // Gives the native window `handle` (a window id, e.g. QWidget::winId()) a tool-window style
    // that never takes the focus. Where toolkit flags already do this it does nothing. Failures
    // are ignored; never throws.
    virtual void make_no_activate(std::uintptr_t handle) = 0;

    // Whether the window system blends a translucent window over what lies beneath it. Where it
    // does not (X11 without a compositing manager) the transparent pixels show black, and a window
    // with rounded corners needs a shape of its own. Never throws.
    virtual bool blends_translucent_windows() { return true; }
};

}  // namespace talvoro
