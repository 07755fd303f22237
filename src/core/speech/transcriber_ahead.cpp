// Transcription ahead of the second press. The speech is decoded in parts, cut where the speaker
// paused; once the voice-activity filter has closed a part, its samples are what the whole
// recording's part will be unless the speaker goes on within the pause. Each such part is decoded
// while the user is still recording, and its decode after the press is skipped when the whole
// recording has that part, sample for sample. Same input, same model and parameters, and a
// never-used whisper state for each decode give the same text, so the text never depends on the
// timing.
#include "transcriber.h"

#include "thread_name.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace talvoro {

// The text of one decoder input, made on a thread of its own. The destructor stops the engine
// and waits for the thread.
struct Transcriber::AheadWork {
    std::shared_ptr<LoadedModel> model;
    AudioBuffer speech;
    std::optional<QString> language;
    QString prompt;
    int n_threads = 0;

    std::shared_ptr<std::mutex> turn;  // one decode ahead at a time

    std::atomic<bool> abort{false};
    std::optional<QString> text;  // written by the thread; read once it has ended
    std::thread thread;

    AheadWork() = default;
    AheadWork(const AheadWork&) = delete;
    AheadWork& operator=(const AheadWork&) = delete;
    ~AheadWork()
    {
        abort = true;
        if (thread.joinable())
            thread.join();
    }

    bool same(const LoadedModel* m, const AudioBuffer& input, const std::optional<QString>& lang, const QString& hint,
              int threads) const
    {
        return model.get() == m && language == lang && prompt == hint && n_threads == threads && speech == input;
    }

    void run()
    {
        set_thread_name("look-ahead");
        try {
            std::lock_guard my_turn(*turn);
            if (abort)
                return;
            TranscribeTuning tuning;
            tuning.abort = &abort;
            text = transcribe_speech(*model, speech, language, prompt, n_threads, tuning);
        } catch (...) {
            text.reset();  // stopped or failed: the whole recording is decoded as usual
        }
    }
};

Transcriber::~Transcriber()
{
    std::vector<std::shared_ptr<AheadWork>> works;
    {
        std::lock_guard lock(_ahead_lock);
        _ahead_open = false;
        works = std::move(_ahead);
    }
    for (auto& w : works)
        w->abort = true;
}

void Transcriber::open_ahead()
{
    std::vector<std::shared_ptr<AheadWork>> stale;  // destroyed after the lock is let go
    std::lock_guard lock(_ahead_lock);
    _ahead_open = true;
    stale = std::move(_ahead);
    for (auto& w : stale)
        w->abort = true;
}

void Transcriber::close_ahead(bool keep)
{
    std::vector<std::shared_ptr<AheadWork>> dropped;
    std::lock_guard lock(_ahead_lock);
    _ahead_open = false;
    if (!keep) {
        dropped = std::move(_ahead);
        for (auto& w : dropped)
            w->abort = true;
    }
}

void Transcriber::look_ahead(const AudioBuffer& so_far, const std::optional<QString>& language, bool vad_filter,
                             const QString& initial_prompt)
{
    // Without the filter the decoder's input grows with every silent sample: nothing to reuse.
    if (!vad_filter || so_far.empty() || so_far.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return;
    try {
        {
            std::lock_guard lock(_ahead_lock);
            if (!_ahead_open)
                return;
        }
        std::shared_ptr<LoadedModel> loaded;
        {
            // A model load holds the lock for seconds; a look never waits for one (the next press
            // would wait for the look).
            std::unique_lock lock(_lock, std::try_to_lock);
            if (!lock.owns_lock())
                return;
            loaded = _model;
        }
        if (!loaded || !loaded->vad_path)
            return;
        const int threads = _threads();
        // As the dictation's own input is made (the filter on one thread): then it finds the same
        // parts, and a look does not slow down a transcription that starts meanwhile.
        TranscribeTuning as_dictated;
        as_dictated.in_parts = in_parts;
        DecoderInput found = _decoder_input(so_far, loaded->vad_path, as_dictated);
        if (found.parts.empty())
            return;
        // Every part but the last is followed by more speech; the last is done once its padding
        // is recorded and the pause goes on.
        const bool last_done = so_far.size() > found.end &&
                               so_far.size() - found.end >= static_cast<std::size_t>(AHEAD_PAUSE_SECONDS * SAMPLE_RATE);
        if (!last_done)
            found.parts.pop_back();

        std::vector<std::shared_ptr<AheadWork>> outdated;  // stopped after the lock is let go
        std::lock_guard lock(_ahead_lock);
        if (!_ahead_open)
            return;  // the recording ended meanwhile; its transcription has taken over
        std::vector<std::shared_ptr<AheadWork>> kept;
        for (AudioBuffer& part : found.parts) {
            auto same = std::find_if(_ahead.begin(), _ahead.end(), [&](const std::shared_ptr<AheadWork>& w) {
                return w && w->same(loaded.get(), part, language, initial_prompt, threads);
            });
            if (same != _ahead.end()) {
                kept.push_back(std::move(*same));  // already on it
                continue;
            }
            auto work = std::make_shared<AheadWork>();
            work->model = loaded;
            work->speech = std::move(part);
            work->language = language;
            work->prompt = initial_prompt;
            work->n_threads = threads;
            work->turn = _ahead_turn;
            work->thread = std::thread([w = work.get()] { w->run(); });
            kept.push_back(std::move(work));
        }
        // Parts the recording no longer has: the speaker went on within the pause.
        for (auto& w : _ahead)
            if (w) {
                w->abort = true;
                outdated.push_back(std::move(w));
            }
        _ahead = std::move(kept);
    } catch (...) {
        // Looking ahead is an extra: a failure here leaves the dictation to the usual path.
    }
}

QString Transcriber::transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad_filter,
                                const QString& initial_prompt)
{
    // The work ahead belongs to this recording; a later look can start none.
    std::vector<std::shared_ptr<AheadWork>> ahead;
    {
        std::lock_guard lock(_ahead_lock);
        _ahead_open = false;
        ahead = std::move(_ahead);
    }
    if (audio.empty())
        return {};
    load();
    std::shared_ptr<LoadedModel> model;
    {
        std::lock_guard lock(_lock);
        model = _model;
    }
    if (!model)
        throw std::runtime_error("the speech model was unloaded by a settings change; try again");
    std::optional<QString> vad_path;
    if (vad_filter)
        vad_path = model->vad_path ? *model->vad_path : fetch_vad_file(_download_root);

    const int threads = _threads();
    TranscriptionTrace trace;
    TranscribeTuning tuning;
    tuning.trace = &trace;
    tuning.in_parts = in_parts;
    if (!vad_filter)
        for (auto& w : ahead)
            w->abort = true;  // nothing to reuse: its decode would only slow this one down
    tuning.made_ahead = [&](const AudioBuffer& input) -> std::optional<QString> {
        auto same = std::find_if(ahead.begin(), ahead.end(), [&](const std::shared_ptr<AheadWork>& w) {
            return w && vad_filter && w->same(model.get(), input, language, initial_prompt, threads);
        });
        if (same == ahead.end())
            return std::nullopt;
        const std::shared_ptr<AheadWork> work = std::exchange(*same, nullptr);
        work->thread.join();
        return work->text;
    };
    // Works on parts this recording does not have are stopped before its own decodes start.
    tuning.parts_found = [&](const std::vector<AudioBuffer>& parts) {
        for (auto& w : ahead) {
            const bool wanted = std::any_of(parts.begin(), parts.end(), [&](const AudioBuffer& p) {
                return w->same(model.get(), p, language, initial_prompt, threads);
            });
            if (!wanted)
                w->abort = true;
        }
    };
    QString text = transcribe_with(*model, audio, language, vad_path, initial_prompt, threads, tuning);
    for (auto& w : ahead)
        if (w)
            w->abort = true;  // waited for as `ahead` goes
    std::lock_guard lock(_ahead_lock);
    _last_trace = trace;
    return text;
}

TranscriptionTrace Transcriber::last_trace() const
{
    std::lock_guard lock(_ahead_lock);
    return _last_trace;
}

int Transcriber::_threads() const
{
    return n_threads > 0 ? n_threads : _default_threads();
}

}  // namespace talvoro
