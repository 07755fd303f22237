// Transcription ahead of the second press. Users pause before they end a dictation; once the
// voice-activity filter has closed the last stretch of speech, the recording's speech is what the
// whole recording's will be unless the user speaks again. That speech is decoded while the user is
// still recording, and the decode of the whole recording is skipped when its filtered speech turns
// out the same, sample for sample. Same input, same model and parameters, and a never-used
// whisper state for each decode give the same text, so the text never depends on the timing.
#include "transcriber.h"

#include "thread_name.h"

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
    std::shared_ptr<AheadWork> work;
    std::lock_guard lock(_ahead_lock);
    _ahead_open = false;
    work = std::move(_ahead);
}

void Transcriber::open_ahead()
{
    std::shared_ptr<AheadWork> stale;  // destroyed after the lock is let go
    std::lock_guard lock(_ahead_lock);
    _ahead_open = true;
    stale = std::move(_ahead);
}

void Transcriber::close_ahead(bool keep)
{
    std::shared_ptr<AheadWork> dropped;
    std::lock_guard lock(_ahead_lock);
    _ahead_open = false;
    if (!keep)
        dropped = std::move(_ahead);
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
        if (!loaded || !loaded->vad_path || _loudest_dbfs(so_far) < SILENCE_FLOOR_DBFS)
            return;
        const int threads = _threads();
        // On one thread, as the dictation's own filter runs: then it finds the same stretches, and
        // a look does not slow down a transcription that starts meanwhile.
        SpeechStretches found = _speech_stretches(so_far, *loaded->vad_path, 1);
        if (found.speech.empty())
            return;
        const bool paused = so_far.size() - found.end >= static_cast<std::size_t>(AHEAD_PAUSE_SECONDS * SAMPLE_RATE);

        std::shared_ptr<AheadWork> outdated;  // stopped after the lock is let go
        std::lock_guard lock(_ahead_lock);
        if (!_ahead_open)
            return;  // the recording ended meanwhile; its transcription has taken over
        if (_ahead && _ahead->same(loaded.get(), found.speech, language, initial_prompt, threads))
            return;  // already on it
        outdated = std::move(_ahead);
        if (!paused)
            return;  // the user is speaking: the speech so far is not the recording's
        auto work = std::make_shared<AheadWork>();
        work->model = loaded;
        work->speech = std::move(found.speech);
        work->language = language;
        work->prompt = initial_prompt;
        work->n_threads = threads;
        work->thread = std::thread([w = work.get()] { w->run(); });
        _ahead = std::move(work);
    } catch (...) {
        // Looking ahead is an extra: a failure here leaves the dictation to the usual path.
    }
}

QString Transcriber::transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad_filter,
                                const QString& initial_prompt)
{
    // The work ahead belongs to this recording; a later look can start none.
    std::shared_ptr<AheadWork> ahead;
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
    tuning.made_ahead = [&](const AudioBuffer& input) -> std::optional<QString> {
        if (!ahead)
            return std::nullopt;
        const std::shared_ptr<AheadWork> work = std::exchange(ahead, nullptr);
        if (!vad_filter || !work->same(model.get(), input, language, initial_prompt, threads)) {
            work->abort = true;  // its decode would only slow this one down
            return std::nullopt;  // and the work is waited for here, as `work` goes
        }
        work->thread.join();
        return work->text;
    };
    QString text = transcribe_with(*model, audio, language, vad_path, initial_prompt, threads, tuning);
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
