#pragma once
// Another client's active keyboard grab, as an open popup menu, a virtual machine's window or a
// game holds it; on a connection of its own. No X headers here (see x11_support.h).

namespace talvoro::test {

// Maps `window` of the connection `display` (a Display*) on top and waits until it is mapped.
void map_raised_and_wait(void* display, unsigned long window);

class KeyboardGrab {
public:
    KeyboardGrab();  // throws when the grab is refused
    ~KeyboardGrab();
    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;

private:
    void* _display = nullptr;
    unsigned long _window = 0;
};

}  // namespace talvoro::test
