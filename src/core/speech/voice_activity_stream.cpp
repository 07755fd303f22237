#include "voice_activity_stream.h"

#include "model_file_loader.h"
#include "vad_file.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <whisper.h>

#include "engine_errors.h"

namespace talvoro {

void VoiceActivityStream::VadDeleter::operator()(whisper_vad_context* v) const
{
    whisper_vad_free(v);
}

VoiceActivityStream::VoiceActivityStream(QString vad_path) : _path(std::move(vad_path)) {}

VoiceActivityStream::~VoiceActivityStream() = default;

std::size_t VoiceActivityStream::samples_read() const
{
    std::lock_guard lock(_lock);
    return _samples_read;
}

void VoiceActivityStream::_read(const float* samples, std::size_t n)
{
    if (n == 0)
        return;
    if (!whisper_vad_detect_speech_no_reset(_vad.get(), samples, static_cast<int>(n)))
        _fail(_engine_error(QStringLiteral("voice-activity detection failed")));
    const int got = whisper_vad_n_probs(_vad.get());
    const std::size_t frames = (n + VAD_FRAME_SAMPLES - 1) / VAD_FRAME_SAMPLES;
    if (got != static_cast<int>(frames))
        _fail(QStringLiteral("the voice-activity model reads frames of another size"));
    const float* probs = whisper_vad_probs(_vad.get());
    _probs.insert(_probs.end(), probs, probs + got);
    _seen.insert(_seen.end(), samples, samples + n);
    _samples_read += n;
    _sealed = n % VAD_FRAME_SAMPLES != 0;
}

SpeechStretches VoiceActivityStream::stretches(const AudioBuffer& audio, SpeechPadding pad)
{
    std::lock_guard lock(_lock);
    if (audio.size() > static_cast<std::size_t>(INT_MAX))
        _fail(QStringLiteral("the recording is too long to transcribe"));
    if (!_vad) {
        whisper_vad_context_params cp = whisper_vad_default_context_params();
        cp.n_threads = 1;  // many tiny steps: a second thread does not speed them up
        cp.use_gpu = false;
        check_vad_file(_path);
        _forget_engine_error();
        ModelFileLoader file(_path);
        whisper_model_loader* loader = file.open();
        _vad.reset(loader ? whisper_vad_init_with_params(loader, cp) : nullptr);
        if (!_vad)
            _fail(_engine_error(QStringLiteral("cannot load the voice-activity model '%1'").arg(_path)) +
                  QLatin1String(REPAIR_HINT));
    }
    const bool goes_on = !_seen.empty() && audio.size() >= _seen.size() && (!_sealed || audio.size() == _seen.size()) &&
                         std::equal(_seen.begin(), _seen.end(), audio.begin());
    if (!goes_on) {
        whisper_vad_reset_state(_vad.get());
        _seen.clear();
        _probs.clear();
        _sealed = false;
    }
    _read(audio.data() + _seen.size(), audio.size() - _seen.size());
    return _padded_stretches(_vad_segments(_probs, audio.size()), audio, pad);
}

// The engine's own pass over the probabilities (threshold 0.5, and 0.35 to end a stretch; at
// least 0.1 s below it to end one; stretches of 0.25 s at least; stretches less than 0.2 s apart
// joined), with no padding, and its times in hundredths of a second as it reports them.
std::vector<std::pair<std::int64_t, std::int64_t>> _vad_segments(const std::vector<float>& probs, std::size_t total)
{
    const whisper_vad_params params = whisper_vad_default_params();
    const int n_probs = static_cast<int>(probs.size());
    const float threshold = params.threshold;
    const int n_window = static_cast<int>(VAD_FRAME_SAMPLES);
    const int sample_rate = WHISPER_SAMPLE_RATE;
    const int min_silence_samples = sample_rate * params.min_silence_duration_ms / 1000;
    const int audio_length_samples = n_probs * n_window;
    const int min_speech_samples = sample_rate * params.min_speech_duration_ms / 1000;
    int max_speech_samples = INT_MAX / 2;
    if (params.max_speech_duration_s <= 100000.0f) {
        const std::int64_t temp =
            static_cast<std::int64_t>(sample_rate) * static_cast<std::int64_t>(params.max_speech_duration_s) - n_window;
        max_speech_samples = temp > INT_MAX ? INT_MAX / 2 : static_cast<int>(temp);
        if (max_speech_samples < 0)
            max_speech_samples = INT_MAX / 2;
    }
    const int min_silence_samples_at_max_speech = sample_rate * 98 / 1000;
    const float neg_threshold = std::max(threshold - 0.15f, 0.01f);

    struct Span {
        int start;
        int end;
    };
    std::vector<Span> speeches;
    bool is_speech_segment = false;
    int temp_end = 0, prev_end = 0, next_start = 0, curr_speech_start = 0;
    bool has_curr_speech = false;
    for (int i = 0; i < n_probs; i++) {
        const float curr_prob = probs[static_cast<std::size_t>(i)];
        const int curr_sample = n_window * i;
        if (curr_prob >= threshold && temp_end) {
            temp_end = 0;
            if (next_start < prev_end)
                next_start = curr_sample;
        }
        if (curr_prob >= threshold && !is_speech_segment) {
            is_speech_segment = true;
            curr_speech_start = curr_sample;
            has_curr_speech = true;
            continue;
        }
        if (is_speech_segment && curr_sample - curr_speech_start > max_speech_samples) {
            if (prev_end) {
                speeches.push_back({curr_speech_start, prev_end});
                has_curr_speech = true;
                if (next_start < prev_end) {
                    is_speech_segment = false;
                    has_curr_speech = false;
                } else {
                    curr_speech_start = next_start;
                }
                prev_end = next_start = temp_end = 0;
            } else {
                speeches.push_back({curr_speech_start, curr_sample});
                prev_end = next_start = temp_end = 0;
                is_speech_segment = false;
                has_curr_speech = false;
                continue;
            }
        }
        if (curr_prob < neg_threshold && is_speech_segment) {
            if (!temp_end)
                temp_end = curr_sample;
            if (curr_sample - temp_end > min_silence_samples_at_max_speech)
                prev_end = temp_end;
            if (curr_sample - temp_end < min_silence_samples)
                continue;
            if (temp_end - curr_speech_start > min_speech_samples)
                speeches.push_back({curr_speech_start, temp_end});
            prev_end = next_start = temp_end = 0;
            is_speech_segment = false;
            has_curr_speech = false;
            continue;
        }
    }
    if (has_curr_speech && audio_length_samples - curr_speech_start > min_speech_samples)
        speeches.push_back({curr_speech_start, audio_length_samples});
    const int max_merge_gap_samples = sample_rate * 200 / 1000;
    for (std::size_t i = 0; i + 1 < speeches.size();) {
        if (speeches[i + 1].start - speeches[i].end < max_merge_gap_samples) {
            speeches[i].end = speeches[i + 1].end;
            speeches.erase(speeches.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
    std::erase_if(speeches, [&](const Span& s) { return s.end - s.start < min_speech_samples; });

    // Times as the engine reports them (hundredths of a second), back in samples of the recording.
    const auto to_cs = [](int samples) {
        return static_cast<std::int64_t>((samples / static_cast<double>(WHISPER_SAMPLE_RATE)) * 100.0 + 0.5);
    };
    const auto n = static_cast<std::int64_t>(total);
    const auto at = [&](std::int64_t cs) {
        const auto t = static_cast<float>(cs);
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(t / 100.0 * SAMPLE_RATE + 0.5), 0, n);
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Span& s : speeches) {
        const std::int64_t begin = at(to_cs(s.start));
        const std::int64_t end = at(to_cs(std::min(s.end, audio_length_samples)));
        if (end > begin)
            out.emplace_back(begin, end);
    }
    return out;
}

}  // namespace talvoro
