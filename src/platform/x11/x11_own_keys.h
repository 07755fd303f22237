#pragma once
// The keys this program sends itself. Its listeners must not take them for the user's (a paste
// sent while the user holds Ctrl+Alt would reach the hotkey as Ctrl+Alt+V), yet every other
// program's synthetic keys (macro pads, automation tools) are real input to them.

namespace talvoro::x11 {

// Called by the synthesizer just before it sends a press or release of `keycode`.
void note_own_key(unsigned keycode, bool press);

// One listener's place in the program's own keys: each listener sees every key once, in order.
class OwnKeys {
public:
    OwnKeys();  // starts after the keys noted so far
    // True when a synthetic press or release of `keycode` is one this program sent: that mark
    // is then used up for this listener.
    bool take(unsigned keycode, bool press);

private:
    unsigned long long _next;
};

}  // namespace talvoro::x11
