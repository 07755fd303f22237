#pragma once
// Microphone capture into memory: a PortAudio input stream at 16 kHz, one channel, 32-bit
// float, whose callback stores a copy of every block and the block's peak level. Nothing is
// written to disk. A stream exists only while recording.
#include "collaborators.h"
#include "sample_blocks.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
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

// Brings the audio system up on a thread of its own, so that the first recording does not wait
// for it: coming up, it lists every device, which takes a second or two on some systems (1.9 s
// measured here) while the speech of the first press would be lost. A failure is left for that
// recording to report.
void prepare_audio_system();

// How long stop() waits for the stream to stop. A device that vanished can keep PortAudio's stop
// waiting for many seconds; the stream is then left to close on its own, and stop() returns what
// was recorded.
inline constexpr std::chrono::milliseconds STOP_DEADLINE{800};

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
    // Returns everything recorded since start(), also when the stream fails to stop or close or
    // does not stop in time (the stream is let go either way).
    AudioBuffer stop() override;
    // A copy made outside the lock: the lock is held only to read how much is recorded.
    AudioBuffer recorded_so_far() override;
    bool is_recording() const override { return _stream.load() != nullptr; }
    float get_level() const override;
    bool wait_for_audio(std::chrono::milliseconds limit) override;
    void mute() override;
    void unmute(std::chrono::milliseconds tail) override;
    // When the running recording's first samples arrived, if they have.
    std::optional<std::chrono::steady_clock::time_point> first_samples_at() const;

    const int samplerate;

    // The stream callback's work, on PortAudio's audio thread: peak level and a copy of the
    // block. Public for tests that feed blocks directly.
    void _on_block(const float* samples, unsigned long frames);

    // One recording: the blocks, how many samples of them are published, and the latest peak.
    // Shared with the stream that fills it, which may outlive a stop() that gave up on it.
    // Samples arriving while it is muted are stored as silence, and so are those before
    // `quiet_until` (a count of samples).
    struct Capture {
        SampleBlocks blocks;
        std::mutex lock;  // the block lock: guards the three below, held only to read or change them
        std::size_t published = 0;
        std::optional<std::chrono::steady_clock::time_point> first_at;
        bool ended = false;  // the stream is let go: no samples are waited for
        std::condition_variable arrived;  // the first samples, or the end
        std::atomic<double> level{0.0};
        std::atomic<bool> muted{false};
        std::atomic<std::size_t> quiet_until{0};
        void append(const float* samples, unsigned long frames);
        std::size_t size();
        void end();
    };

private:
    std::shared_ptr<Capture> _current() const;

    mutable std::mutex _device_lock;
    std::optional<int> _device;
    mutable std::mutex _lock;  // guards _capture (the pointer, not the recording)
    std::shared_ptr<Capture> _capture = std::make_shared<Capture>();
    std::atomic<PaStream*> _stream{nullptr};
};

}  // namespace talvoro
