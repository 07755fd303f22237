#pragma once
// Whether the audio system offers a microphone: the recording tests need one (a private
// PulseAudio server, tests/support/pulse.sh) and skip without.
#include "audio.h"

namespace talvoro::test {

inline bool has_input_device()
{
    try {
        for (const AudioDevice& d : query_devices())
            if (d.max_input_channels > 0)
                return true;
    } catch (...) {
    }
    return false;
}

}  // namespace talvoro::test
