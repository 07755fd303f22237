#pragma once
// Clips without speech, made in code: silence, room and machine noise, hum, tones, beeps and
// sweeps at levels from barely above digital silence to loud, 2 to 8 seconds long. The same
// seed gives the same clips on every machine (only mt19937's standard output sequence is used).
#include "collaborators.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvoro::test {

struct NamedClip {
    std::string name;
    AudioBuffer samples;
};

class ClipMaker {
public:
    explicit ClipMaker(std::uint32_t seed) : _rng(seed) {}

    double uniform() { return (static_cast<double>(_rng()) + 0.5) / 4294967296.0; }  // (0, 1)
    double gauss()
    {
        // Box-Muller on the standard generator: the same numbers with every standard library.
        const double u = uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

    static double level(double dbfs) { return std::pow(10.0, dbfs / 20.0); }
    static std::size_t samples(double seconds) { return static_cast<std::size_t>(seconds * SAMPLE_RATE); }

    // Gaussian white noise with the given RMS level.
    AudioBuffer white(double seconds, double dbfs)
    {
        AudioBuffer a(samples(seconds));
        const double g = level(dbfs);
        for (float& s : a)
            s = static_cast<float>(g * gauss());
        return a;
    }

    // Pink-ish noise (Voss-McCartney style filter bank on white noise), normalised to `dbfs` RMS.
    AudioBuffer pink(double seconds, double dbfs)
    {
        AudioBuffer a(samples(seconds));
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (float& s : a) {
            const double w = gauss();
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            s = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
            b6 = w * 0.115926;
        }
        return normalised(std::move(a), dbfs);
    }

    // Brown (integrated, leaky) noise: rumble, traffic, a fan heard through a wall.
    AudioBuffer brown(double seconds, double dbfs)
    {
        AudioBuffer a(samples(seconds));
        double y = 0;
        for (float& s : a) {
            y = 0.995 * y + 0.05 * gauss();
            s = static_cast<float>(y);
        }
        return normalised(std::move(a), dbfs);
    }

    // Mains hum: the fundamental and its odd harmonics, over faint noise.
    AudioBuffer hum(double seconds, double hz, double dbfs)
    {
        AudioBuffer a = white(seconds, dbfs - 30);
        const double g = level(dbfs);
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double t = static_cast<double>(i) / SAMPLE_RATE;
            double v = 0;
            for (int h = 1; h <= 7; h += 2)
                v += std::sin(6.283185307179586 * hz * h * t) / h;
            a[i] += static_cast<float>(g * v);
        }
        return a;
    }

    AudioBuffer tone(double seconds, double hz, double dbfs)
    {
        AudioBuffer a(samples(seconds));
        const double g = level(dbfs) * std::sqrt(2.0);
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<float>(g * std::sin(6.283185307179586 * hz * static_cast<double>(i) / SAMPLE_RATE));
        return a;
    }

    // Tone bursts: `on` seconds of tone, `off` seconds of quiet, like a phone or a microwave.
    AudioBuffer beeps(double seconds, double hz, double on, double off, double dbfs)
    {
        AudioBuffer a = tone(seconds, hz, dbfs);
        const double period = on + off;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::fmod(static_cast<double>(i) / SAMPLE_RATE, period) >= on)
                a[i] *= 0.001f;
        return a;
    }

    // A logarithmic sweep between two frequencies.
    AudioBuffer sweep(double seconds, double from_hz, double to_hz, double dbfs)
    {
        AudioBuffer a(samples(seconds));
        const double g = level(dbfs) * std::sqrt(2.0);
        const double k = std::log(to_hz / from_hz) / seconds;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double t = static_cast<double>(i) / SAMPLE_RATE;
            a[i] = static_cast<float>(g * std::sin(6.283185307179586 * from_hz * (std::exp(k * t) - 1) / k));
        }
        return a;
    }

    // Sharp clicks (keys, a mouse, a ticking clock) over room noise.
    AudioBuffer clicks(double seconds, double per_second, double dbfs)
    {
        AudioBuffer a = pink(seconds, dbfs - 25);
        const double g = level(dbfs) * 4;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (uniform() < per_second / SAMPLE_RATE)
                for (std::size_t k = 0; k < 200 && i + k < a.size(); ++k)
                    a[i + k] += static_cast<float>(g * gauss() * std::exp(-static_cast<double>(k) / 30.0));
        return a;
    }

    // Noise shaped like a voice through a wall: band-limited (a crude two-pole resonance near
    // `hz`) and modulated at a syllable rate of 3-6 Hz.
    AudioBuffer murmur(double seconds, double hz, double dbfs)
    {
        AudioBuffer a(samples(seconds));
        const double r = 0.97, w = 6.283185307179586 * hz / SAMPLE_RATE;
        const double a1 = 2 * r * std::cos(w), a2 = -r * r;
        const double rate = 3 + 3 * uniform();
        double y1 = 0, y2 = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double y = gauss() + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            const double t = static_cast<double>(i) / SAMPLE_RATE;
            const double envelope = std::pow(std::max(0.0, std::sin(6.283185307179586 * rate * t)), 2);
            a[i] = static_cast<float>(y * envelope);
        }
        return normalised(std::move(a), dbfs);
    }

    // Breaths: smooth swells of high-passed noise about every 2-4 seconds.
    AudioBuffer breaths(double seconds, double dbfs)
    {
        AudioBuffer a(samples(seconds));
        const double period = 2 + 2 * uniform();
        double prev = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double w = gauss();
            const double high = w - prev;  // first difference: a gentle high-pass
            prev = w;
            const double phase = std::fmod(static_cast<double>(i) / SAMPLE_RATE, period) / 1.2;
            const double envelope = phase < 1 ? std::sin(3.141592653589793 * phase) : 0;
            a[i] = static_cast<float>(high * envelope * envelope);
        }
        return normalised(std::move(a), dbfs);
    }

    static AudioBuffer normalised(AudioBuffer a, double dbfs)
    {
        double sum = 0;
        for (float s : a)
            sum += static_cast<double>(s) * s;
        const double rms = std::sqrt(sum / static_cast<double>(a.empty() ? 1 : a.size()));
        const double g = rms > 0 ? level(dbfs) / rms : 0;
        for (float& s : a)
            s = static_cast<float>(s * g);
        return a;
    }

private:
    std::mt19937 _rng;
};

// `rounds` passes over every kind of clip, each pass with other lengths (2-8 s), levels and
// frequencies drawn from the seed: 20 clips a pass.
inline std::vector<NamedClip> no_speech_clips(int rounds, std::uint32_t seed = 20240601)
{
    ClipMaker m(seed);
    std::vector<NamedClip> out;
    auto len = [&] { return 2.0 + 6.0 * m.uniform(); };
    auto between = [&](double lo, double hi) { return lo + (hi - lo) * m.uniform(); };
    for (int r = 0; r < rounds; ++r) {
        const std::string n = "#" + std::to_string(r);
        out.push_back({"digital silence" + n, AudioBuffer(ClipMaker::samples(len()), 0.0f)});
        out.push_back({"dither" + n, m.white(len(), -90)});
        out.push_back({"quiet room" + n, m.pink(len(), between(-70, -55))});
        out.push_back({"room noise" + n, m.pink(len(), between(-55, -40))});
        out.push_back({"loud room noise" + n, m.pink(len(), between(-40, -25))});
        out.push_back({"white noise" + n, m.white(len(), between(-50, -25))});
        out.push_back({"rumble" + n, m.brown(len(), between(-45, -20))});
        out.push_back({"hum 50 Hz" + n, m.hum(len(), 50, between(-50, -25))});
        out.push_back({"hum 60 Hz" + n, m.hum(len(), 60, between(-50, -25))});
        out.push_back({"low tone" + n, m.tone(len(), between(100, 300), between(-30, -10))});
        out.push_back({"mid tone" + n, m.tone(len(), between(300, 1200), between(-30, -10))});
        out.push_back({"high tone" + n, m.tone(len(), between(1200, 4000), between(-30, -10))});
        out.push_back({"beeps" + n, m.beeps(len(), between(400, 2000), between(0.1, 0.5), between(0.1, 0.8),
                                            between(-30, -10))});
        out.push_back({"sweep" + n, m.sweep(len(), between(80, 300), between(2000, 7000), between(-30, -12))});
        out.push_back({"clicks" + n, m.clicks(len(), between(2, 10), between(-35, -15))});
        AudioBuffer dc = m.pink(len(), between(-60, -45));
        for (float& s : dc)
            s += 0.05f;  // a microphone with a DC offset
        out.push_back({"offset room noise" + n, std::move(dc)});
        AudioBuffer fan = m.brown(len(), between(-45, -30));
        const AudioBuffer whine = m.tone(static_cast<double>(fan.size()) / SAMPLE_RATE, between(150, 400), -45);
        for (std::size_t i = 0; i < fan.size(); ++i)
            fan[i] += whine[i];
        out.push_back({"fan" + n, std::move(fan)});
        AudioBuffer burst(ClipMaker::samples(len()), 0.0f);
        const AudioBuffer noise = m.white(0.3, between(-25, -10));
        const auto at = static_cast<std::size_t>(m.uniform() * static_cast<double>(burst.size() - noise.size()));
        std::copy(noise.begin(), noise.end(), burst.begin() + static_cast<std::ptrdiff_t>(at));
        out.push_back({"noise burst in silence" + n, std::move(burst)});
        out.push_back({"murmur" + n, m.murmur(len(), between(300, 900), between(-40, -20))});
        out.push_back({"breaths" + n, m.breaths(len(), between(-45, -25))});
    }
    return out;
}

}  // namespace talvoro::test
