// The voice-activity filter over a recording: the stretches with speech, padded and joined, and
// the decoder's input made from them.
#include "transcriber.h"
#include "voice_activity_stream.h"

#include "console.h"
#include "crash_log.h"
#include "engine_log_line.h"
#include "model_file_loader.h"
#include "processor_cores.h"
#include "vad_file.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ggml-backend.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <whisper.h>

#include "engine_errors.h"

namespace talvoro {
namespace {

// ---- the voice-activity filter ---------------------------------------------------------------

struct VadDeleter {
    void operator()(whisper_vad_context* v) const { whisper_vad_free(v); }
};
struct SegmentsDeleter {
    void operator()(whisper_vad_segments* s) const { whisper_vad_free_segments(s); }
};



}  // namespace

SpeechStretches _speech_stretches(const AudioBuffer& audio, const QString& vad_path, int n_threads, SpeechPadding pad)
{
    whisper_vad_context_params cp = whisper_vad_default_context_params();
    cp.n_threads = n_threads;
    cp.use_gpu = false;
    check_vad_file(vad_path);
    _forget_engine_error();
    ModelFileLoader vad_file(vad_path);
    whisper_model_loader* vad_loader = vad_file.open();
    std::unique_ptr<whisper_vad_context, VadDeleter> vad(vad_loader ? whisper_vad_init_with_params(vad_loader, cp) : nullptr);
    if (!vad)
        _fail(_engine_error(QStringLiteral("cannot load the voice-activity model '%1'").arg(vad_path)) +
                  QLatin1String(REPAIR_HINT));
    whisper_vad_params vp = whisper_vad_default_params();
    vp.speech_pad_ms = 0;
    std::unique_ptr<whisper_vad_segments, SegmentsDeleter> segments(
        whisper_vad_segments_from_samples(vad.get(), vp, audio.data(), static_cast<int>(audio.size())));
    if (!segments)
        _fail(_engine_error(QStringLiteral("voice-activity detection failed")));

    const int n = whisper_vad_segments_n_segments(segments.get());
    const auto total = static_cast<std::int64_t>(audio.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> raw;
    for (int i = 0; i < n; ++i) {
        // Segment times are in hundredths of a second.
        auto at = [&](float cs) {
            return std::clamp<std::int64_t>(static_cast<std::int64_t>(cs / 100.0 * SAMPLE_RATE + 0.5), 0, total);
        };
        const std::int64_t begin = at(whisper_vad_segments_get_segment_t0(segments.get(), i));
        const std::int64_t end = at(whisper_vad_segments_get_segment_t1(segments.get(), i));
        if (end > begin)
            raw.emplace_back(begin, end);
    }
    return _padded_stretches(raw, audio, pad);
}

SpeechStretches _padded_stretches(const std::vector<std::pair<std::int64_t, std::int64_t>>& raw,
                                  const AudioBuffer& audio, SpeechPadding pad)
{
    const auto total = static_cast<std::int64_t>(audio.size());
    const std::int64_t before = std::max(0, pad.before_ms) * SAMPLE_RATE / 1000;
    const std::int64_t after = std::max(0, pad.after_ms) * SAMPLE_RATE / 1000;
    const std::int64_t after_last = std::max(0, pad.after_last_ms) * SAMPLE_RATE / 1000;
    SpeechStretches out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::int64_t begin = std::max<std::int64_t>(0, raw[i].first - before);
        std::int64_t end = std::min(total, raw[i].second + (i + 1 < raw.size() ? after : after_last));
        // A silence shorter than both paddings is shared between them in their proportion, so
        // that the stretches meet.
        if (i > 0 && raw[i].first - raw[i - 1].second < before + after && before + after > 0) {
            const std::int64_t gap = std::max<std::int64_t>(0, raw[i].first - raw[i - 1].second);
            begin = raw[i - 1].second + gap * after / (before + after);
        }
        if (i + 1 < raw.size() && raw[i + 1].first - raw[i].second < before + after && before + after > 0) {
            const std::int64_t gap = std::max<std::int64_t>(0, raw[i + 1].first - raw[i].second);
            end = raw[i].second + gap * after / (before + after);
        }
        out.pieces.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end),
                              i > 0 ? static_cast<std::size_t>(std::max<std::int64_t>(0, raw[i].first - raw[i - 1].second)) : 0});
        if (!out.spans.empty() && begin <= static_cast<std::int64_t>(out.spans.back().second))
            out.spans.back().second = static_cast<std::size_t>(std::max<std::int64_t>(end, out.spans.back().second));
        else
            out.spans.emplace_back(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    }
    for (const auto& [begin, end] : out.spans) {
        if (!out.speech.empty())
            out.speech.insert(out.speech.end(), JOIN_SILENCE_SAMPLES, 0.0f);
        out.speech.insert(out.speech.end(), audio.begin() + static_cast<std::ptrdiff_t>(begin),
                          audio.begin() + static_cast<std::ptrdiff_t>(end));
        out.end = end;
    }
    return out;
}

bool _raise_to_speech_level(AudioBuffer& audio)
{
    const double loudest = _loudest_dbfs(audio);
    if (!(loudest < SPEECH_LEVEL_DBFS) || !std::isfinite(loudest))
        return false;
    const double db = std::min(SPEECH_LEVEL_DBFS - loudest, SPEECH_LEVEL_DBFS - SILENCE_FLOOR_DBFS);
    const auto gain = static_cast<float>(std::pow(10.0, db / 20.0));
    for (float& s : audio)
        s = std::clamp(s * gain, -1.0f, 1.0f);
    return true;
}

std::vector<AudioBuffer> _speech_parts(const SpeechStretches& found, const AudioBuffer& level, double breath_part_seconds,
                                       std::vector<std::pair<std::size_t, std::size_t>>* spans)
{
    std::vector<AudioBuffer> parts;
    // A part goes on over pauses until it holds MIN_PART_SECONDS, and ends at the next pause
    // longer than PART_PAUSE_SECONDS, or (`breath_part_seconds` > 0) once it holds that much at the
    // next one longer than BREATH_PAUSE_SECONDS: which stretches make a part depends only on the stretches up to
    // the one after it, so a part's samples are the same in the recording so far as in the whole
    // one once the next stretch has begun.
    const auto min_part = static_cast<std::size_t>(MIN_PART_SECONDS * SAMPLE_RATE);
    const auto part_pause = static_cast<std::size_t>(PART_PAUSE_SECONDS * SAMPLE_RATE);
    const bool at_breaths = breath_part_seconds > 0;
    const auto breath_part = static_cast<std::size_t>(std::max(breath_part_seconds, 0.0) * SAMPLE_RATE);
    const auto breath_pause = static_cast<std::size_t>(BREATH_PAUSE_SECONDS * SAMPLE_RATE);
    std::size_t until = 0;  // where the last stretch taken ends
    for (std::size_t k = 0; k < found.pieces.size(); ++k) {
        const SpeechStretches::Piece& piece = found.pieces[k];
        const bool meets = k > 0 && piece.begin <= until;
        if (k == 0 || (parts.back().size() >= min_part && piece.pause_before > part_pause) ||
            (at_breaths && parts.back().size() >= breath_part && piece.pause_before > breath_pause))
            parts.emplace_back();
        else if (!meets)
            parts.back().insert(parts.back().end(), JOIN_SILENCE_SAMPLES, 0.0f);
        const std::size_t from = meets && parts.back().size() > 0 ? until : piece.begin;
        if (spans && spans->size() < parts.size())
            spans->emplace_back(from, from);
        parts.back().insert(parts.back().end(), level.begin() + static_cast<std::ptrdiff_t>(from),
                           level.begin() + static_cast<std::ptrdiff_t>(std::max(from, piece.end)));
        until = std::max(until, piece.end);
        if (spans)
            spans->back().second = std::max(from, piece.end);
    }
    return parts;
}

bool _parts_apart(const std::vector<std::pair<std::size_t, std::size_t>>& spans)
{
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (spans[i].second < spans[i].first || (i > 0 && spans[i].first < spans[i - 1].second))
            return false;
    return true;
}

DecoderInput _decoder_input(const AudioBuffer& audio, const std::optional<QString>& vad_path, const TranscribeTuning& tuning,
                            double breath_part_seconds)
{
    DecoderInput out;
    if (audio.empty())
        return out;
    const double loudest = _loudest_dbfs(audio);
    if (tuning.guards && loudest < SILENCE_FLOOR_DBFS) {
        out.too_quiet = true;
        return out;
    }
    AudioBuffer raised;
    if (tuning.guards && tuning.raise_quiet && loudest < SPEECH_LEVEL_DBFS) {
        raised = audio;
        _raise_to_speech_level(raised);
    }
    const AudioBuffer& level = raised.empty() ? audio : raised;
    if (!vad_path) {
        out.parts.push_back(raised.empty() ? audio : std::move(raised));
        out.spans.emplace_back(0, audio.size());
        out.end = audio.size();
        return out;
    }
    // One thread: the filter's model is small and runs in many tiny steps, which a second thread
    // does not speed up (slows down on a busy machine); and it is how a look ahead runs it.
    SpeechStretches found = tuning.speech_stream && tuning.speech_stream->vad_path() == *vad_path
                                ? tuning.speech_stream->stretches(level, tuning.padding)
                                : _speech_stretches(level, *vad_path, 1, tuning.padding);
    out.end = found.end;
    out.no_speech = found.spans.empty();
    if (!tuning.in_parts) {
        if (!found.speech.empty()) {
            out.parts.push_back(std::move(found.speech));
            out.spans.emplace_back(found.spans.front().first, found.end);
        }
        return out;
    }
    out.parts = _speech_parts(found, level, breath_part_seconds, &out.spans);
    return out;
}

}  // namespace talvoro
