#pragma once
// A quiet room for speech tests: low noise (about -66 dB below full scale), the same on every run;
// and a loud one: speech drowned in pink noise at a chosen signal-to-noise ratio.
#include "no_speech_clips.h"
#include "talvoro_types.h"

#include <cmath>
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

// `speech` with pink noise over all of it whose RMS level is `snr_db` below the speech's own
// (0: as loud as the speech, pauses included).
inline AudioBuffer in_pink_noise(const AudioBuffer& speech, double snr_db, std::uint32_t seed)
{
    double sum = 0;
    for (float s : speech)
        sum += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum / static_cast<double>(speech.empty() ? 1 : speech.size()));
    if (rms <= 0)
        return speech;
    ClipMaker m(seed);
    AudioBuffer out = m.pink(static_cast<double>(speech.size()) / SAMPLE_RATE, 20.0 * std::log10(rms) - snr_db);
    out.resize(speech.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] += speech[i];
    return out;
}

}  // namespace talvoro::test
