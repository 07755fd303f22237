#pragma once
#include "beeper.h"

#include <memory>

namespace talvoro {

// A sine tone through PortAudio's default output; silent where there is none.
std::shared_ptr<Beeper> make_portaudio_beeper();

}  // namespace talvoro
