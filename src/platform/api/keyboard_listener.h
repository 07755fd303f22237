#pragma once
// System-wide key press and release events, delivered on the listener's own thread in the order
// they occur. A listener never keeps the process alive.
#include "key_identity.h"

#include <functional>
#include <vector>

namespace talvoro {

// Called on the listener's thread; must return quickly and must not throw (a handler that
// throws is caught and the event dropped). Returns true when the event is the hotkey's own and
// is to be kept from the focused application; false lets it pass. The listeners decide that
// themselves from the chord they were given (take_chord), since a handler runs after the event
// has gone on (the Windows hook must answer before its handlers could).
using KeyHandler = std::function<bool(const KeyIdentity&)>;

// The chord a listener keeps from the focused application, decided without the handlers: the key
// that completes it, pressed while these modifiers are held (exactly these, the lock keys aside,
// where the system can only take keys ahead of time; at least these where the listener decides
// per event, as the hotkey fires then too). While it is held, its repeats and its release are
// kept too.
struct KeyChord {
    std::vector<Modifier> modifiers;                 // generic identities: Ctrl, Alt, Shift, Cmd
    std::function<bool(const KeyIdentity&)> is_key;  // whether a key is the completing one
    // Whether a key completes it by the character it types with Shift (the 2 key of Ctrl+@ on a
    // US keyboard); that key is taken only with Shift held as well. May be empty.
    std::function<bool(const KeyIdentity&)> is_shifted_key;
};

class KeyboardListener {
public:
    virtual ~KeyboardListener() = default;
    // The chord to take, given before start(); without it every key passes.
    virtual void take_chord(const KeyChord& chord) { (void)chord; }
    // Starts the listener's thread. Throws std::runtime_error when listening cannot begin.
    virtual void start() = 0;
    // Stops and joins the thread; no handler runs after it returns. Safe to call more than once.
    virtual void stop() = 0;
    // Called from a handler only: whether key events that happened after the one being handled
    // are already waiting. The key state the system reports now is then ahead of that event.
    // A listener that hears each event as it happens never is.
    virtual bool events_waiting() { return false; }
};

}  // namespace talvoro
