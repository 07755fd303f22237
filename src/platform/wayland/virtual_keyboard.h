#pragma once
#include "keystroke_synthesizer.h"

#include <memory>

namespace talvoro::wayland {

class Session;

// Keystrokes through the compositor's virtual-keyboard protocol (wlroots compositors): a keyboard
// of our own on the seat, typing with the user's keymap where it holds the text's characters and
// with one made for the text where it does not. Null when the compositor does not offer it.
std::shared_ptr<KeystrokeSynthesizer> make_virtual_keyboard(std::shared_ptr<Session> session);

}  // namespace talvoro::wayland
