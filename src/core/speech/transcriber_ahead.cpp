// Transcription ahead of the second press. The speech is decoded in parts, cut where the speaker
// paused; once the voice-activity filter has closed a part, its samples are what the whole
// recording's part will be unless the speaker goes on within the pause. Each such part is decoded
// while the user is still recording, and its decode after the press is skipped when the whole
// recording has that part, sample for sample. Same input, same model and parameters, and a
// never-used whisper state for each decode give the same text, so the text never depends on the
// timing.
#include "transcriber.h"

#include "thread_name.h"

#include "voice_activity_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

namespace talvoro {

// The decodes ahead of one recording, in the order they were started: one at a time, the
// earliest first. What has been looked at, for wait_ahead().
struct Transcriber::AheadQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::uint64_t> pending;  // the works not yet finished (or stopped), by ticket
    std::uint64_t next_ticket = 0;
    std::size_t looked = 0;           // samples of the recording looked at
    bool open = false;                // a recording is open

    void set_open(bool now)
    {
        {
            std::lock_guard l(lock);
            open = now;
            if (now)
                looked = 0;
        }
        changed.notify_all();
    }
    void looked_at(std::size_t samples)
    {
        {
            std::lock_guard l(lock);
            looked = std::max(looked, samples);
        }
        changed.notify_all();
    }

    std::uint64_t enter()
    {
        std::lock_guard l(lock);
        pending.insert(next_ticket);
        return next_ticket++;
    }
    // Waits until `ticket` is the earliest, or `abort` is set (false then).
    bool turn(std::uint64_t ticket, const std::atomic<bool>& abort)
    {
        std::unique_lock l(lock);
        changed.wait(l, [&] { return abort || *pending.begin() == ticket; });
        return !abort;
    }
    void leave(std::uint64_t ticket)
    {
        {
            std::lock_guard l(lock);
            pending.erase(ticket);
        }
        changed.notify_all();
    }
    void stop_waiting()
    {
        { std::lock_guard l(lock); }
        changed.notify_all();
    }
};

// The text of one decoder input, made on a thread of its own. The destructor stops the engine
// and waits for the thread.
struct Transcriber::AheadWork {
    std::shared_ptr<LoadedModel> model;
    AudioBuffer speech;
    std::optional<QString> language;
    QString prompt;
    int n_threads = 0;
    std::optional<int> window;  // see _part_window

    std::shared_ptr<AheadQueue> queue;
    std::uint64_t ticket = 0;

    std::atomic<bool> abort{false};
    std::optional<QString> text;  // written by the thread; read once it has ended
    std::thread thread;

    AheadWork() = default;
    AheadWork(const AheadWork&) = delete;
    AheadWork& operator=(const AheadWork&) = delete;
    ~AheadWork()
    {
        stop();
        if (thread.joinable())
            thread.join();
    }

    void stop()
    {
        abort = true;
        if (queue)
            queue->stop_waiting();
    }

    bool same(const LoadedModel* m, const AudioBuffer& input, const std::optional<QString>& lang, const QString& hint,
              int threads, std::optional<int> encoder_window) const
    {
        return model.get() == m && language == lang && prompt == hint && n_threads == threads &&
               window == encoder_window && speech == input;
    }

    void run()
    {
        set_thread_name("look-ahead");
        try {
            if (queue->turn(ticket, abort)) {
                TranscribeTuning tuning;
                tuning.abort = &abort;
                tuning.window = window;
                text = transcribe_speech(*model, speech, language, prompt, n_threads, tuning);
            }
        } catch (...) {
            text.reset();  // stopped or failed: the whole recording is decoded as usual
        }
        queue->leave(ticket);
    }
};

Transcriber::~Transcriber()
{
    std::vector<std::shared_ptr<AheadWork>> works;
    {
        std::lock_guard lock(_ahead_lock);
        _ahead_open = false;
        works = std::move(_ahead);
        if (_ahead_queue)
            _ahead_queue->set_open(false);
    }
    for (auto& w : works)
        w->stop();
}

void Transcriber::open_ahead()
{
    std::vector<std::shared_ptr<AheadWork>> stale;  // destroyed after the lock is let go
    std::lock_guard lock(_ahead_lock);
    _ahead_open = true;
    stale = std::move(_ahead);
    for (auto& w : stale)
        w->stop();
    _speech_stream.reset();
    if (!_ahead_queue)
        _ahead_queue = std::make_shared<AheadQueue>();
    _ahead_queue->set_open(true);
}

void Transcriber::close_ahead(bool keep)
{
    std::vector<std::shared_ptr<AheadWork>> dropped;
    std::lock_guard lock(_ahead_lock);
    _ahead_open = false;
    if (_ahead_queue)
        _ahead_queue->set_open(false);
    if (!keep) {
        dropped = std::move(_ahead);
        for (auto& w : dropped)
            w->stop();
        _speech_stream.reset();
    }
}

bool Transcriber::wait_ahead(std::size_t samples, std::chrono::milliseconds limit) const
{
    std::shared_ptr<AheadQueue> queue;
    {
        std::lock_guard lock(_ahead_lock);
        queue = _ahead_queue;
    }
    if (!queue)
        return false;
    std::unique_lock l(queue->lock);
    return queue->changed.wait_for(l, limit, [&] { return !queue->open || (queue->looked >= samples && queue->pending.empty()); }) &&
           queue->open;
}

void Transcriber::look_ahead(const AudioBuffer& so_far, const std::optional<QString>& language, bool vad_filter,
                             const QString& initial_prompt)
{
    // Without the filter the decoder's input grows with every silent sample: nothing to reuse.
    if (!vad_filter || so_far.empty() || so_far.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return;
    std::shared_ptr<AheadQueue> queue;
    try {
        std::shared_ptr<VoiceActivityStream> stream;
        std::shared_ptr<LoadedModel> loaded;
        {
            std::lock_guard lock(_ahead_lock);
            if (!_ahead_open)
                return;
            queue = _ahead_queue;
            stream = _speech_stream;
        }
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
        if (!stream || stream->vad_path() != *loaded->vad_path) {
            stream = std::make_shared<VoiceActivityStream>(*loaded->vad_path);
            std::lock_guard lock(_ahead_lock);
            if (!_ahead_open)
                return;
            _speech_stream = stream;
        }
        const int threads = _threads();
        // The recording in whole frames of the filter: then it reads each frame once, and the
        // recording's transcription reads only what came after.
        const AudioBuffer whole_frames(so_far.begin(), so_far.end() - static_cast<std::ptrdiff_t>(so_far.size() % VAD_FRAME_SAMPLES));
        // As the dictation's own input is made: then it finds the same parts.
        TranscribeTuning as_dictated;
        as_dictated.in_parts = in_parts;
        as_dictated.speech_stream = stream.get();
        DecoderInput found = whole_frames.empty() ? DecoderInput{} : _decoder_input(whole_frames, loaded->vad_path, as_dictated);
        // Every part but the last is followed by more speech; the last is done once its padding
        // is recorded.
        const bool last_done = whole_frames.size() > found.end;
        if (!last_done && !found.parts.empty())
            found.parts.pop_back();

        std::vector<std::shared_ptr<AheadWork>> outdated;  // stopped after the lock is let go
        std::lock_guard lock(_ahead_lock);
        if (!_ahead_open)
            return;  // the recording ended meanwhile; its transcription has taken over
        std::vector<std::shared_ptr<AheadWork>> kept;
        for (std::size_t i = 0; i < found.parts.size(); ++i) {
            AudioBuffer& part = found.parts[i];
            const std::optional<int> window = _part_window(*loaded, last_done && i + 1 == found.parts.size(), as_dictated);
            auto same = std::find_if(_ahead.begin(), _ahead.end(), [&](const std::shared_ptr<AheadWork>& w) {
                return w && w->same(loaded.get(), part, language, initial_prompt, threads, window);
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
            work->window = window;
            work->queue = queue;
            work->ticket = queue->enter();
            work->thread = std::thread([w = work.get()] { w->run(); });
            kept.push_back(std::move(work));
        }
        // Parts the recording no longer has: the speaker went on within the pause.
        for (auto& w : _ahead)
            if (w) {
                w->stop();
                outdated.push_back(std::move(w));
            }
        _ahead = std::move(kept);
    } catch (...) {
        // Looking ahead is an extra: a failure here leaves the dictation to the usual path.
    }
    if (queue)
        queue->looked_at(so_far.size());
}

QString Transcriber::transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad_filter,
                                const QString& initial_prompt)
{
    // The work ahead belongs to this recording; a later look can start none.
    std::vector<std::shared_ptr<AheadWork>> ahead;
    std::shared_ptr<VoiceActivityStream> stream;
    {
        std::lock_guard lock(_ahead_lock);
        _ahead_open = false;
        ahead = std::move(_ahead);
        stream = std::move(_speech_stream);
        if (_ahead_queue)
            _ahead_queue->set_open(false);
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
    if (stream && vad_path && stream->vad_path() == *vad_path)
        tuning.speech_stream = stream.get();
    if (!vad_filter)
        for (auto& w : ahead)
            w->stop();  // nothing to reuse: its decode would only slow this one down
    tuning.made_ahead = [&](const AudioBuffer& input, std::optional<int> window) -> std::optional<QString> {
        auto same = std::find_if(ahead.begin(), ahead.end(), [&](const std::shared_ptr<AheadWork>& w) {
            return w && vad_filter && w->same(model.get(), input, language, initial_prompt, threads, window);
        });
        if (same == ahead.end())
            return std::nullopt;
        const std::shared_ptr<AheadWork> work = std::exchange(*same, nullptr);
        work->thread.join();
        return work->text;
    };
    // Works on parts this recording does not have are stopped before its own decodes start.
    tuning.parts_found = [&](const std::vector<AudioBuffer>& parts, const std::vector<std::optional<int>>& windows) {
        for (auto& w : ahead) {
            bool wanted = false;
            for (std::size_t i = 0; i < parts.size() && !wanted; ++i)
                wanted = w->same(model.get(), parts[i], language, initial_prompt, threads, windows[i]);
            if (!wanted)
                w->stop();
        }
    };
    QString text = transcribe_with(*model, audio, language, vad_path, initial_prompt, threads, tuning);
    for (auto& w : ahead)
        if (w)
            w->stop();  // waited for as `ahead` goes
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
