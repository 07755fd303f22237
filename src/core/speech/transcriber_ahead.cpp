// The recognizer's side of the work ahead (see work_ahead.h), and the transcription of a
// recording, which takes the text of each part made ahead for exactly its samples.
#include "transcriber.h"

#include "voice_activity_stream.h"

#include <limits>

namespace talvoro {

Transcriber::~Transcriber() = default;  // the work ahead stops as it goes

void Transcriber::open_ahead()
{
    _work_ahead.open();
}

void Transcriber::close_ahead(bool keep)
{
    _work_ahead.close(keep);
}

bool Transcriber::wait_ahead(std::size_t samples, std::chrono::milliseconds limit) const
{
    return _work_ahead.wait(samples, limit);
}

void Transcriber::look_ahead(const AudioBuffer& so_far, const std::optional<QString>& language, bool vad_filter,
                             const QString& initial_prompt)
{
    // Without the filter the decoder's input grows with every silent sample: nothing to reuse.
    if (!vad_filter)
        return;
    AheadSettings settings;
    {
        // A model load holds the lock for seconds; a look never waits for one (the next press
        // would wait for the look).
        std::unique_lock lock(_lock, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        settings.model = _model;
    }
    if (!settings.model || !settings.model->vad_path)
        return;
    settings.language = language;
    settings.prompt = initial_prompt;
    settings.n_threads = _threads();
    settings.in_parts = in_parts;
    settings.drafts = drafts;
    _work_ahead.look(so_far, *settings.model->vad_path, settings);
}

QString Transcriber::transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad_filter,
                                const QString& initial_prompt)
{
    // The work ahead belongs to this recording; a later look can start none.
    MadeAhead ahead = _work_ahead.take();
    if (!vad_filter)
        ahead.stop();  // nothing to reuse: its decode would only slow this one down
    if (audio.empty())
        return {};
    load();
    AheadSettings settings;
    {
        std::lock_guard lock(_lock);
        settings.model = _model;
    }
    if (!settings.model)
        throw std::runtime_error("the speech model was unloaded by a settings change; try again");
    const LoadedModel& model = *settings.model;
    std::optional<QString> vad_path;
    if (vad_filter)
        vad_path = model.vad_path ? *model.vad_path : fetch_vad_file(_download_root);
    settings.language = language;
    settings.prompt = initial_prompt;
    settings.n_threads = _threads();
    settings.in_parts = in_parts;

    TranscriptionTrace trace;
    TranscribeTuning tuning;
    tuning.trace = &trace;
    tuning.in_parts = in_parts;
    if (vad_path) {
        tuning.speech_stream = ahead.stream(*vad_path);
        tuning.made_ahead = [&](const AudioBuffer& input, std::optional<int> window) {
            return ahead.text(settings, input, window);
        };
        // Works on parts this recording does not have are stopped before its own decodes start.
        tuning.parts_found = [&](const std::vector<AudioBuffer>& parts, const std::vector<std::optional<int>>& windows) {
            ahead.keep_only(settings, parts, windows);
        };
        if (drafts)
            tuning.last_part_start = [&](const AudioBuffer& input) { return ahead.known_start(settings, input); };
    }
    QString text = transcribe_with(model, audio, language, vad_path, initial_prompt, settings.n_threads, tuning);
    ahead.stop();  // waited for as `ahead` goes
    std::lock_guard lock(_trace_lock);
    _last_trace = trace;
    return text;
}

TranscriptionTrace Transcriber::last_trace() const
{
    std::lock_guard lock(_trace_lock);
    return _last_trace;
}

int Transcriber::_threads() const
{
    return n_threads > 0 ? n_threads : _default_threads();
}

}  // namespace talvoro
