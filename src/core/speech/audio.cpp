#include "audio.h"
#include "background_thread.h"

#include "portaudio_session.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <portaudio.h>
#include <stdexcept>
#include <system_error>
#include <thread>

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
        static_cast<Recorder::Capture*>(user)->receive(static_cast<const float*>(input), input ? frames : 0);
    } catch (...) {
        // Nothing may cross into PortAudio; a block that cannot be stored is lost.
    }
    return paContinue;
}

// Stops and closes the stream on a thread of its own and waits for it up to STOP_DEADLINE. The
// thread keeps the capture alive until the stream is closed, since the callback may run until then.
void close_stream(PaStream* stream, std::shared_ptr<Recorder::Capture> capture)
{
    run_for_at_most(
        [stream, capture] {
            Pa_StopStream(stream);
            Pa_CloseStream(stream);
            portaudio::stream_closed(portaudio::lock());
        },
        STOP_DEADLINE);
}

// Every device PortAudio lists now, under the lock.
std::vector<AudioDevice> listed_devices()
{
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
            d.default_samplerate = info->defaultSampleRate;
            const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
            d.host_api = QString::fromUtf8(api && api->name ? api->name : "");
        }
        devices.push_back(d);
    }
    return devices;
}

}  // namespace

std::vector<AudioDevice> query_devices()
{
    const portaudio::Lock held = portaudio::lock();
    portaudio::rescan(held);
    return listed_devices();
}

void prepare_audio_system()
{
    auto bring_up = [] {
        try {
            const portaudio::Lock held = portaudio::lock();
            portaudio::bring_up(held);
        } catch (const std::exception&) {
            // The first recording tries again and reports what fails.
        }
    };
    try {
        start_background_thread(bring_up);
    } catch (const std::system_error&) {
        // No thread to be had: the first recording brings the system up, as it would anyway.
    }
}

Recorder::Recorder(int samplerate_, const Json& device) : samplerate(samplerate_)
{
    set_device(device);
}

Recorder::~Recorder()
{
    // A stream that outlives this object fills its own capture, never this object.
    if (PaStream* s = _stream.exchange(nullptr))
        close_stream(s, _current());
}

void Recorder::set_device(const Json& device)
{
    Json kept;
    if (device.is_string() || find_input_device({}, device))
        kept = device;
    std::lock_guard lock(_device_lock);
    _device = kept;
}

Json Recorder::device() const
{
    std::lock_guard lock(_device_lock);
    return _device;
}

std::shared_ptr<Recorder::Capture> Recorder::_current() const
{
    std::lock_guard lock(_lock);
    return _capture;
}

void Recorder::Capture::append(const float* samples, unsigned long frames)
{
    // A block of zero frames has no peak: the level stays as it was, and nothing is stored.
    if (!samples || frames == 0)
        return;
    // Only this thread stores samples, so the count published is the count stored.
    std::size_t start = 0;
    {
        std::lock_guard hold(lock);
        start = published;
    }
    // The mute first: unmute() sets the end of the quiet before it lets the mute go.
    const bool all = muted.load();
    const std::size_t until = quiet_until.load();
    const std::size_t quiet = all ? frames : std::min<std::size_t>(frames, until > start ? until - start : 0);
    float peak = 0.0f;
    for (unsigned long i = quiet; i < frames; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    level = static_cast<double>(peak);
    blocks.write_silence(quiet);
    const std::size_t stored = blocks.write(samples + quiet, frames - quiet);
    bool first = false;
    {
        std::lock_guard hold(lock);
        published = stored;
        if (!first_at) {
            first_at = std::chrono::steady_clock::now();
            first = true;
        }
    }
    if (first)
        arrived.notify_all();
}

std::size_t Recorder::Capture::size()
{
    std::lock_guard hold(lock);
    return published;
}

void Recorder::Capture::end()
{
    {
        std::lock_guard hold(lock);
        ended = true;
    }
    arrived.notify_all();
}

void Recorder::Capture::receive(const float* samples, unsigned long frames)
{
    if (!resampler || !samples) {
        append(samples, frames);
        return;
    }
    resampled.clear();
    resampler->process(samples, frames, resampled);
    append(resampled.data(), static_cast<unsigned long>(resampled.size()));
}

void Recorder::_on_block(const float* samples, unsigned long frames)
{
    _current()->append(samples, frames);
}

void Recorder::start()
{
    auto capture = std::make_shared<Capture>();
    {
        std::lock_guard lock(_lock);
        _capture = capture;
    }

    const portaudio::Lock held = portaudio::lock();
    portaudio::bring_up(held);
    const Json choice = device();
    // The device the choice names, or the default input; a device that is not there may have
    // appeared since PortAudio came up.
    auto resolve = [&]() -> PaDeviceIndex {
        if (choice.is_null())
            return Pa_GetDefaultInputDevice();
        return find_input_device(listed_devices(), choice).value_or(paNoDevice);
    };
    auto usable = [&](PaDeviceIndex index) {
        const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
        return info && info->maxInputChannels > 0;
    };
    PaDeviceIndex index = resolve();
    if (!usable(index)) {
        portaudio::rescan(held);
        index = resolve();
    }
    if (choice.is_string() && index == paNoDevice)
        throw std::runtime_error(QStringLiteral("no audio device named '%1'")
                                     .arg(QString::fromStdString(choice.get<std::string>()))
                                     .toStdString());
    if (!choice.is_null() && (index < 0 || index >= Pa_GetDeviceCount() || !Pa_GetDeviceInfo(index)))
        throw std::runtime_error(QStringLiteral("no audio device with index %1").arg(index).toStdString());
    if (choice.is_null() && index == paNoDevice)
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

    // A device that refuses 16 kHz records at its own rate, resampled as it arrives.
    double rate = samplerate;
    const int own_rate = static_cast<int>(std::lround(info->defaultSampleRate));
    if (own_rate > 0 && own_rate != samplerate &&
        (_at_device_rate.load() || Pa_IsFormatSupported(&in, nullptr, samplerate) != paFormatIsSupported)) {
        rate = own_rate;
        capture->resampler = std::make_unique<Resampler>(own_rate, samplerate);
        // The callback's largest blocks at 16 kHz without a reallocation on the audio thread.
        capture->resampled.reserve(static_cast<std::size_t>(samplerate));
    }
    _device_rate = static_cast<int>(rate);

    PaStream* stream = nullptr;
    PaError err = Pa_OpenStream(&stream, &in, nullptr, rate, paFramesPerBufferUnspecified, paNoFlag,
                                stream_callback, capture.get());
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
    const std::shared_ptr<Capture> capture = _current();
    // Stopping waits for a running callback, so no block arrives after this, unless the stream
    // did not stop in time: then the samples published by now are the recording.
    if (PaStream* s = _stream.exchange(nullptr))
        close_stream(s, capture);
    capture->end();
    AudioBuffer out = capture->blocks.copy(capture->size());
    {
        std::lock_guard lock(_lock);
        if (_capture == capture)
            _capture = std::make_shared<Capture>();
    }
    return out;
}

AudioBuffer Recorder::recorded_so_far()
{
    const std::shared_ptr<Capture> capture = _current();
    return capture->blocks.copy(capture->size());
}

bool Recorder::wait_for_audio(std::chrono::milliseconds limit)
{
    const std::shared_ptr<Capture> capture = _current();
    if (!is_recording())
        return false;
    std::unique_lock hold(capture->lock);
    return capture->arrived.wait_for(hold, limit, [&] { return capture->published > 0 || capture->ended; }) &&
           capture->published > 0;
}

void Recorder::mute()
{
    _current()->muted = true;
}

void Recorder::unmute(std::chrono::milliseconds tail)
{
    const std::shared_ptr<Capture> capture = _current();
    const auto more = static_cast<std::size_t>(std::max<std::int64_t>(0, tail.count()) * samplerate / 1000);
    // The tail is counted from the samples stored by now; the mute ends after it is set.
    capture->quiet_until = capture->size() + more;
    capture->muted = false;
}

std::optional<std::chrono::steady_clock::time_point> Recorder::first_samples_at() const
{
    const std::shared_ptr<Capture> capture = _current();
    std::lock_guard hold(capture->lock);
    return capture->first_at;
}

float Recorder::get_level() const
{
    return is_recording() ? static_cast<float>(_current()->level.load()) : 0.0f;
}

}  // namespace talvoro
