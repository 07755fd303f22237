#pragma once
// Keystrokes that the desktop itself sends for the program (a Wayland desktop's RemoteDesktop
// portal), for sessions whose compositor lets no client send keys of its own.
#include "keystroke_synthesizer.h"

#include <memory>

namespace talvoro {

// The desktop's keystrokes, or none where no desktop service offers them. Defined by the
// platform's backends; asks nothing of the user until the first key is sent.
std::shared_ptr<KeystrokeSynthesizer> open_desktop_keystrokes();

}  // namespace talvoro
