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
};

}  // namespace talvoro
