#pragma once
// A quiet room for speech tests: low noise (about -66 dB below full scale), the same on every run.
#include "talvoro_types.h"

#include <random>

namespace talvoro::test {

inline AudioBuffer room(double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.0005f);
    AudioBuffer out(static_cast<std::size_t>(seconds * SAMPLE_RATE));
    for (float& s : out)
        s = noise(rng);
    return out;
}

}  // namespace talvoro::test
