#pragma once
// The voice-activity filter over a recording that grows: the detector reads each frame of audio
// once, carrying its state from one look to the next, and the stretches are found again from all
// the frames' probabilities (a quick pass). The result is the filter over the whole recording:
// the detector's state after a frame depends only on the frames before it, and the stretches are
// found from the probabilities as the engine finds them.
#include "transcriber.h"

#include <mutex>
#include <vector>

struct whisper_vad_context;

namespace talvoro {

// Samples the detector reads at a time.
inline constexpr std::size_t VAD_FRAME_SAMPLES = 512;

class VoiceActivityStream {
public:
    explicit VoiceActivityStream(QString vad_path);
    ~VoiceActivityStream();
    VoiceActivityStream(const VoiceActivityStream&) = delete;
    VoiceActivityStream& operator=(const VoiceActivityStream&) = delete;

    const QString& vad_path() const { return _path; }

    // What _speech_stretches(audio, vad_path, 1, pad) gives. When `audio` begins with the samples
    // read before, only the frames after them are read; else the detector starts over. A last
    // frame cut short is read as the engine reads it (filled with silence), after which a longer
    // recording starts over: a recording still growing is best handed over in whole frames.
    SpeechStretches stretches(const AudioBuffer& audio, SpeechPadding pad = {});

    // Samples read by the detector in all, counting restarts (for tests and benchmarks).
    std::size_t samples_read() const;

private:
    struct VadDeleter {
        void operator()(whisper_vad_context* v) const;
    };

    void _read(const float* samples, std::size_t n);

    mutable std::mutex _lock;
    const QString _path;
    std::unique_ptr<whisper_vad_context, VadDeleter> _vad;
    AudioBuffer _seen;           // the samples read so far
    std::vector<float> _probs;   // one per frame of them
    bool _sealed = false;        // the last frame read was cut short
    std::size_t _samples_read = 0;
};

// The stretches the engine's filter finds (no padding of its own) from the speech probabilities
// of the frames of a recording of `total` samples, as spans of samples.
std::vector<std::pair<std::int64_t, std::int64_t>> _vad_segments(const std::vector<float>& probs, std::size_t total);

// The stretches padded and joined (see SpeechStretches) from those the filter found.
SpeechStretches _padded_stretches(const std::vector<std::pair<std::int64_t, std::int64_t>>& raw,
                                  const AudioBuffer& audio, SpeechPadding pad);

}  // namespace talvoro
