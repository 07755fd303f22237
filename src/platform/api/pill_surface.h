#pragma once
// A surface of the listening pill's own, for window systems where a toolkit window cannot float
// above the others without taking the focus (a Wayland compositor with a layer shell). It shows
// the pixels it is given and never takes the keyboard or the pointer.
#include <cstdint>
#include <memory>

namespace talvoro {

class PillSurface {
public:
    virtual ~PillSurface() = default;
    // Shows `pixels` (premultiplied 32-bit ARGB in the machine's byte order, rows `stride` bytes
    // apart) of `width` x `height`, centred `bottom_gap` above the screen's bottom edge, above
    // every window. False when the surface cannot be shown (the compositor refused or closed
    // it); never throws. A frame given while the last is still being read is dropped.
    virtual bool show(const std::uint8_t* pixels, int width, int height, int stride, int bottom_gap) = 0;
    virtual void hide() = 0;
    // Whether the compositor has taken the surface, configured it and not closed it, and it holds
    // a frame: what the compositor shows as long as nothing covers it.
    virtual bool on_screen() = 0;
};

// The layer-shell surface where the session's compositor offers one; else none, and a plain
// window that takes no focus shows the pill. Defined by the platform's backends.
std::unique_ptr<PillSurface> make_pill_surface();

}  // namespace talvoro
