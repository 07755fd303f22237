#include "audio.h"

#include "portaudio_session.h"

#include <algorithm>
#include <cmath>
#include <portaudio.h>
#include <stdexcept>

namespace talvoro {
namespace {

[[noreturn]] void fail_pa(PaError err, const QString& what)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(what, QString::fromStdString(portaudio::error_text(err))).toStdString());
}

int stream_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user) noexcept
{
    try {
        static_cast<Recorder*>(user)->_on_block(static_cast<const float*>(input), input ? frames : 0);
    } catch (...) {
        // Nothing may cross into PortAudio; a block that cannot be stored is lost.
    }
    return paContinue;
}

}  // namespace

std::vector<AudioDevice> query_devices()
{
    const portaudio::Lock held = portaudio::lock();
    portaudio::rescan(held);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0)
        fail_pa(count, QStringLiteral("cannot list audio devices"));
    std::vector<AudioDevice> devices;
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        AudioDevice d;
        d.index = i;
        if (info) {
            d.name = QString::fromUtf8(info->name ? info->name : "");
            d.max_input_channels = std::max(0, info->maxInputChannels);
        }
        devices.push_back(d);
    }
    return devices;
}

Recorder::Recorder(int samplerate_, std::optional<int> device) : samplerate(samplerate_), _device(device) {}

Recorder::~Recorder()
{
    // The callback refers to this object: no stream may outlive it.
    if (PaStream* s = _stream.exchange(nullptr)) {
        Pa_StopStream(s);
        Pa_CloseStream(s);
        portaudio::stream_closed(portaudio::lock());
    }
}

void Recorder::set_device(const Json& device)
{
    std::optional<int> index;
    if (device.is_number_integer())
        index = device.get<int>();
    else if (device.is_number_float() && std::floor(device.get<double>()) == device.get<double>())
        index = static_cast<int>(device.get<double>());
    std::lock_guard lock(_device_lock);
    _device = index;
}

std::optional<int> Recorder::device() const
{
    std::lock_guard lock(_device_lock);
    return _device;
}

void Recorder::_on_block(const float* samples, unsigned long frames)
{
    // A block of zero frames has no peak: the level stays as it was, and nothing is stored.
    if (!samples || frames == 0)
        return;
    float peak = 0.0f;
    for (unsigned long i = 0; i < frames; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    _level = static_cast<double>(peak);
    std::vector<float> block(frames);
    std::copy_n(samples, frames, block.begin());
    std::lock_guard lock(_lock);
    _frames.push_back(std::move(block));
}

void Recorder::start()
{
    {
        std::lock_guard lock(_lock);
        _frames.clear();
    }
    _level = 0.0;

    const portaudio::Lock held = portaudio::lock();
    portaudio::bring_up(held);
    const std::optional<int> chosen = device();
    auto usable = [&](PaDeviceIndex index) {
        const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
        return info && info->maxInputChannels > 0;
    };
    PaDeviceIndex index = chosen ? *chosen : Pa_GetDefaultInputDevice();
    if (!usable(index)) {
        portaudio::rescan(held);  // the device may have appeared since PortAudio came up
        index = chosen ? *chosen : Pa_GetDefaultInputDevice();
    }
    if (chosen && (*chosen < 0 || *chosen >= Pa_GetDeviceCount() || !Pa_GetDeviceInfo(*chosen)))
        throw std::runtime_error(QStringLiteral("no audio device with index %1").arg(*chosen).toStdString());
    if (!chosen && index == paNoDevice)
        throw std::runtime_error("no default audio input device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info)
        throw std::runtime_error(QStringLiteral("no audio device with index %1").arg(index).toStdString());
    if (info->maxInputChannels < 1)
        throw std::runtime_error(QStringLiteral("the audio device '%1' has no input channels")
                                     .arg(QString::fromUtf8(info->name))
                                     .toStdString());
    PaStreamParameters in{};
    in.device = index;
    in.channelCount = 1;
    in.sampleFormat = paFloat32;
    in.suggestedLatency = info->defaultHighInputLatency;

    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &in, nullptr, samplerate, paFramesPerBufferUnspecified, paNoFlag,
                                stream_callback, this);
    if (err != paNoError)
        fail_pa(err, QStringLiteral("cannot open the microphone"));
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        Pa_CloseStream(stream);
        fail_pa(err, QStringLiteral("cannot start the microphone"));
    }
    portaudio::stream_opened(held);
    _stream = stream;
}

AudioBuffer Recorder::stop()
{
    if (PaStream* s = _stream.exchange(nullptr)) {
        // Stopping waits for a running callback, so no block arrives after this.
        const PaError stop_err = Pa_StopStream(s);
        const PaError close_err = Pa_CloseStream(s);
        portaudio::stream_closed(portaudio::lock());
        if (stop_err != paNoError)
            fail_pa(stop_err, QStringLiteral("cannot stop the microphone"));
        if (close_err != paNoError)
            fail_pa(close_err, QStringLiteral("cannot close the microphone"));
    }
    std::lock_guard lock(_lock);
    AudioBuffer out = _joined_frames();
    _frames.clear();
    return out;
}

AudioBuffer Recorder::recorded_so_far()
{
    std::lock_guard lock(_lock);
    return _joined_frames();
}

AudioBuffer Recorder::_joined_frames() const
{
    AudioBuffer out;
    std::size_t total = 0;
    for (const auto& b : _frames)
        total += b.size();
    out.reserve(total);
    for (const auto& b : _frames)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

float Recorder::get_level() const
{
    return is_recording() ? static_cast<float>(_level.load()) : 0.0f;
}

}  // namespace talvoro
