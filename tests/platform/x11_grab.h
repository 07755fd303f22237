#pragma once
// What other clients do to the keyboard: an active grab, as an open popup menu, a virtual
// machine's window or a game holds it, and the choice of the keyboard group (layout). No X
// headers here (see x11_support.h).

namespace talvoro::test {

// Locks keyboard group `group` (0 the first layout of "us,ru", 1 the second) and waits until
// the server reports it.
void lock_keyboard_group(int group);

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
