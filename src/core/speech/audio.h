#pragma once
// Microphone capture into memory: a PortAudio input stream at 16 kHz, one channel, 32-bit
// float, whose callback stores a copy of every block and the block's peak level. Nothing is
// written to disk. A stream exists only while recording.
#include "collaborators.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

typedef void PaStream;

namespace talvoro {

// One entry of PortAudio's device list; `index` is the position in the whole list (output-only
// devices count in the numbering).
struct AudioDevice {
    int index = 0;
    QString name;
    int max_input_channels = 0;
};

// Every device PortAudio reports, in its order. Brings PortAudio up on first use; throws with
// PortAudio's message when it cannot.
std::vector<AudioDevice> query_devices();

class Recorder : public AudioInput {
public:
    explicit Recorder(int samplerate = SAMPLE_RATE, std::optional<int> device = std::nullopt);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A device index, or null (anything that is not a whole number) for the default input.
    void set_device(const Json& device) override;
    std::optional<int> device() const;

    void start() override;
    AudioBuffer stop() override;
    AudioBuffer recorded_so_far() override;
    bool is_recording() const override { return _stream.load() != nullptr; }
    float get_level() const override;

    const int samplerate;

    // The stream callback's work, on PortAudio's audio thread: peak level and a copy of the
    // block. Public for tests that feed blocks directly.
    void _on_block(const float* samples, unsigned long frames);

private:
    AudioBuffer _joined_frames() const;  // with _lock held

    mutable std::mutex _device_lock;
    std::optional<int> _device;
    std::mutex _lock;  // guards _frames
    std::vector<std::vector<float>> _frames;
    std::atomic<PaStream*> _stream{nullptr};
    std::atomic<double> _level{0.0};
};

}  // namespace talvoro
