#pragma once
// Microphone capture into memory: a PortAudio input stream at 16 kHz, one channel, 32-bit
// float, whose callback stores a copy of every block and the block's peak level. A device that
// cannot record at 16 kHz (PortAudio's WASAPI in shared mode takes only the device's own rate)
// is opened at its default rate and each block resampled to 16 kHz (the last 2-3 ms before a stop
// wait in the resampler for input that does not come). Nothing is written to disk.
// A stream exists only while recording.
#include "collaborators.h"
#include "input_devices.h"
#include "resampler.h"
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
    explicit Recorder(int samplerate = SAMPLE_RATE, const Json& device = Json());
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A device as the microphone list names it, or its index (see find_input_device); null
    // (anything else) for the default input.
    void set_device(const Json& device) override;
    Json device() const;
    // The rate the running or last stream was opened at (the device's own when it refused 16 kHz).
    int device_rate() const { return _device_rate.load(); }
    // Opens the stream at the device's default rate even where it takes 16 kHz, for tests of the
    // resampled stream on devices that take any rate.
    std::atomic<bool> _at_device_rate{false};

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
        std::unique_ptr<Resampler> resampler;  // set before the stream starts, when it runs at another rate
        std::vector<float> resampled;          // the callback's block at 16 kHz
        std::mutex lock;  // the block lock: guards the three below, held only to read or change them
        std::size_t published = 0;
        std::optional<std::chrono::steady_clock::time_point> first_at;
        bool ended = false;  // the stream is let go: no samples are waited for
        std::condition_variable arrived;  // the first samples, or the end
        std::atomic<double> level{0.0};
        std::atomic<bool> muted{false};
        std::atomic<std::size_t> quiet_until{0};
        void append(const float* samples, unsigned long frames);
        // A block as the stream delivers it: resampled first if need be.
        void receive(const float* samples, unsigned long frames);
        std::size_t size();
        void end();
    };

private:
    std::shared_ptr<Capture> _current() const;

    mutable std::mutex _device_lock;
    Json _device;
    std::atomic<int> _device_rate{0};
    mutable std::mutex _lock;  // guards _capture (the pointer, not the recording)
    std::shared_ptr<Capture> _capture = std::make_shared<Capture>();
    std::atomic<PaStream*> _stream{nullptr};
};

}  // namespace talvoro
