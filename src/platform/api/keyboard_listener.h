#pragma once
// System-wide key press and release events, delivered on the listener's own thread in the order
// they occur. A listener never keeps the process alive.
#include "key_identity.h"

#include <functional>

namespace talvoro {

// Called on the listener's thread; must return quickly and must not throw (a handler that
// throws is caught and the event dropped).
using KeyHandler = std::function<void(const KeyIdentity&)>;

class KeyboardListener {
public:
    virtual ~KeyboardListener() = default;
    // Starts the listener's thread. Throws std::runtime_error when listening cannot begin.
    virtual void start() = 0;
    // Stops and joins the thread; no handler runs after it returns. Safe to call more than once.
    virtual void stop() = 0;
};

}  // namespace talvoro
