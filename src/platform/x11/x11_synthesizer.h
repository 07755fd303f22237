#pragma once
#include "keystroke_synthesizer.h"

#include <memory>

namespace talvoro::x11 {

// XTest key events on a connection of its own.
std::shared_ptr<KeystrokeSynthesizer> make_synthesizer();

}  // namespace talvoro::x11
