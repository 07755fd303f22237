#include "portaudio_beeper.h"

#include "portaudio_session.h"

#include <portaudio.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvoro {
namespace {

constexpr float AMPLITUDE = 0.3f;
constexpr double FADE_SECONDS = 0.005;  // a hard start or stop of a sine clicks
constexpr double FALLBACK_RATE = 48000.0;

[[noreturn]] void fail(const char* what, PaError err)
{
    throw std::runtime_error(std::string(what) + ": " + portaudio::error_text(err));
}

// Cues are short and seldom: they take turns.
std::mutex& cue_mutex()
{
    static std::mutex m;
    return m;
}

struct StreamCloser {
    void operator()(PaStream* s) const
    {
        Pa_CloseStream(s);
        portaudio::stream_closed(portaudio::lock());
    }
};

std::vector<float> tone(int freq, int dur_ms, double rate)
{
    const auto frames = static_cast<std::size_t>(rate * dur_ms / 1000.0);
    const auto fade = static_cast<std::size_t>(rate * FADE_SECONDS);
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double gain = 1.0;
        if (i < fade)
            gain = static_cast<double>(i) / static_cast<double>(fade);
        else if (frames - i < fade)
            gain = static_cast<double>(frames - i) / static_cast<double>(fade);
        out[i] = static_cast<float>(AMPLITUDE * gain * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return out;
}

class PortAudioBeeper : public Beeper {
public:
    void beep(int freq, int dur_ms) override
    {
        if (freq <= 0 || dur_ms <= 0)
            return;
        std::lock_guard turn(cue_mutex());
        PaStream* raw = nullptr;
        double rate = FALLBACK_RATE;
        {
            const portaudio::Lock held = portaudio::lock();
            portaudio::bring_up(held);
            PaDeviceIndex device = Pa_GetDefaultOutputDevice();
            if (device == paNoDevice) {
                portaudio::rescan(held);  // an audio server may have started since
                device = Pa_GetDefaultOutputDevice();
            }
            if (device == paNoDevice)
                return;  // no output: silent
            const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
            if (info && info->defaultSampleRate > 0)
                rate = info->defaultSampleRate;
            PaStreamParameters out{};
            out.device = device;
            out.channelCount = 1;
            out.sampleFormat = paFloat32;
            out.suggestedLatency = info ? info->defaultLowOutputLatency : 0.05;
            if (PaError err = Pa_OpenStream(&raw, nullptr, &out, rate, paFramesPerBufferUnspecified, paClipOff,
                                            nullptr, nullptr);
                err != paNoError)
                fail("sound output", err);
            portaudio::stream_opened(held);
        }
        // Writing waits for the sound card; the microphone must not wait for that.
        std::unique_ptr<PaStream, StreamCloser> stream(raw);
        const std::vector<float> samples = tone(freq, dur_ms, rate);
        if (PaError err = Pa_StartStream(stream.get()); err != paNoError)
            fail("sound output", err);
        const PaError written = Pa_WriteStream(stream.get(), samples.data(), static_cast<unsigned long>(samples.size()));
        // Stopping waits until the written samples have played.
        Pa_StopStream(stream.get());
        if (written != paNoError && written != paOutputUnderflowed)
            fail("sound output", written);
    }
};

}  // namespace

std::shared_ptr<Beeper> make_portaudio_beeper()
{
    return std::make_shared<PortAudioBeeper>();
}

}  // namespace talvoro
