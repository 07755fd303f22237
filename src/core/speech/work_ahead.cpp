#include "work_ahead.h"

#include "thread_name.h"
#include "transcriber.h"
#include "voice_activity_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <utility>

namespace talvoro {

// The decodes ahead of one recording, in the order they were started: one at a time, the
// earliest first. What has been looked at, for wait().
struct AheadQueue {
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
struct MadeAhead::Work {
    AheadSettings settings;
    AudioBuffer speech;
    std::optional<int> window;  // see _part_window

    std::shared_ptr<AheadQueue> queue;
    std::uint64_t ticket = 0;

    std::atomic<bool> abort{false};
    std::optional<QString> text;  // written by the thread; read once it has ended
    std::thread thread;

    Work() = default;
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    ~Work()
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

    bool same(const AheadSettings& s, const AudioBuffer& input, std::optional<int> encoder_window) const
    {
        return settings.model == s.model && settings.language == s.language && settings.prompt == s.prompt &&
               settings.n_threads == s.n_threads && window == encoder_window && speech == input;
    }

    void run()
    {
        set_thread_name("look-ahead");
        try {
            if (queue->turn(ticket, abort)) {
                TranscribeTuning tuning;
                tuning.abort = &abort;
                tuning.window = window;
                text = transcribe_speech(*settings.model, speech, settings.language, settings.prompt,
                                         settings.n_threads, tuning);
            }
        } catch (...) {
            text.reset();  // stopped or failed: the whole recording is decoded as usual
        }
        queue->leave(ticket);
    }
};

// ---- what a recording's transcription is handed ------------------------------------------------

MadeAhead::MadeAhead(std::vector<std::shared_ptr<Work>> works, std::shared_ptr<VoiceActivityStream> stream)
    : _works(std::move(works)), _stream(std::move(stream))
{
}

MadeAhead::~MadeAhead()
{
    stop();  // waited for as the works go
}

MadeAhead::MadeAhead(MadeAhead&&) noexcept = default;
MadeAhead& MadeAhead::operator=(MadeAhead&&) noexcept = default;

VoiceActivityStream* MadeAhead::stream(const QString& vad_path) const
{
    return _stream && _stream->vad_path() == vad_path ? _stream.get() : nullptr;
}

std::optional<QString> MadeAhead::text(const AheadSettings& settings, const AudioBuffer& input, std::optional<int> window)
{
    auto same = std::find_if(_works.begin(), _works.end(),
                             [&](const std::shared_ptr<Work>& w) { return w && w->same(settings, input, window); });
    if (same == _works.end())
        return std::nullopt;
    const std::shared_ptr<Work> work = std::exchange(*same, nullptr);
    work->thread.join();
    return work->text;
}

void MadeAhead::keep_only(const AheadSettings& settings, const std::vector<AudioBuffer>& parts,
                          const std::vector<std::optional<int>>& windows)
{
    for (auto& w : _works) {
        if (!w)
            continue;
        bool wanted = false;
        for (std::size_t i = 0; i < parts.size() && !wanted; ++i)
            wanted = w->same(settings, parts[i], windows[i]);
        if (!wanted)
            w->stop();
    }
}

void MadeAhead::stop()
{
    for (auto& w : _works)
        if (w)
            w->stop();
}

// ---- the looks --------------------------------------------------------------------------------

WorkAhead::WorkAhead() : _queue(std::make_shared<AheadQueue>()) {}

WorkAhead::~WorkAhead()
{
    std::vector<std::shared_ptr<MadeAhead::Work>> works;
    {
        std::lock_guard lock(_lock);
        _open = false;
        works = std::move(_works);
        _queue->set_open(false);
    }
    for (auto& w : works)
        w->stop();
}

void WorkAhead::open()
{
    std::vector<std::shared_ptr<MadeAhead::Work>> stale;  // destroyed after the lock is let go
    std::lock_guard lock(_lock);
    _open = true;
    stale = std::move(_works);
    for (auto& w : stale)
        w->stop();
    _stream.reset();
    _queue->set_open(true);
}

void WorkAhead::close(bool keep)
{
    std::vector<std::shared_ptr<MadeAhead::Work>> dropped;
    std::lock_guard lock(_lock);
    _open = false;
    _queue->set_open(false);
    if (!keep) {
        dropped = std::move(_works);
        for (auto& w : dropped)
            w->stop();
        _stream.reset();
    }
}

MadeAhead WorkAhead::take()
{
    std::lock_guard lock(_lock);
    _open = false;
    _queue->set_open(false);
    return MadeAhead(std::exchange(_works, {}), std::exchange(_stream, nullptr));
}

bool WorkAhead::wait(std::size_t samples, std::chrono::milliseconds limit) const
{
    std::unique_lock l(_queue->lock);
    return _queue->changed.wait_for(l, limit, [&] { return !_queue->open || (_queue->looked >= samples && _queue->pending.empty()); }) &&
           _queue->open;
}

void WorkAhead::look(const AudioBuffer& so_far, const QString& vad_path, const AheadSettings& settings)
{
    if (so_far.empty() || so_far.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) || !settings.model)
        return;
    try {
        std::shared_ptr<VoiceActivityStream> stream;
        {
            std::lock_guard lock(_lock);
            if (!_open)
                return;
            if (!_stream || _stream->vad_path() != vad_path)
                _stream = std::make_shared<VoiceActivityStream>(vad_path);
            stream = _stream;
        }
        // The recording in whole frames of the filter: then it reads each frame once, and the
        // recording's transcription reads only what came after.
        const AudioBuffer whole_frames(so_far.begin(), so_far.end() - static_cast<std::ptrdiff_t>(so_far.size() % VAD_FRAME_SAMPLES));
        // As the dictation's own input is made: then it finds the same parts.
        TranscribeTuning as_dictated;
        as_dictated.in_parts = settings.in_parts;
        as_dictated.speech_stream = stream.get();
        DecoderInput found = whole_frames.empty() ? DecoderInput{} : _decoder_input(whole_frames, vad_path, as_dictated, _breath_part_seconds(*settings.model));
        // Every part but the last is followed by more speech; the last is done once its padding
        // is recorded.
        const bool last_done = whole_frames.size() > found.end;
        if (!last_done && !found.parts.empty())
            found.parts.pop_back();

        std::vector<std::shared_ptr<MadeAhead::Work>> outdated;  // stopped after the lock is let go
        std::lock_guard lock(_lock);
        if (!_open)
            return;  // the recording ended meanwhile; its transcription has taken over
        std::vector<std::shared_ptr<MadeAhead::Work>> kept;
        for (std::size_t i = 0; i < found.parts.size(); ++i) {
            AudioBuffer& part = found.parts[i];
            const std::optional<int> window = _part_window(*settings.model, last_done && i + 1 == found.parts.size(), as_dictated);
            auto same = std::find_if(_works.begin(), _works.end(), [&](const std::shared_ptr<MadeAhead::Work>& w) {
                return w && w->same(settings, part, window);
            });
            if (same != _works.end()) {
                kept.push_back(std::move(*same));  // already on it
                continue;
            }
            auto work = std::make_shared<MadeAhead::Work>();
            work->settings = settings;
            work->speech = std::move(part);
            work->window = window;
            work->queue = _queue;
            work->ticket = _queue->enter();
            work->thread = std::thread([w = work.get()] { w->run(); });
            kept.push_back(std::move(work));
        }
        // Parts the recording no longer has: the speaker went on within the pause.
        for (auto& w : _works)
            if (w) {
                w->stop();
                outdated.push_back(std::move(w));
            }
        _works = std::move(kept);
    } catch (...) {
        // Looking ahead is an extra: a failure here leaves the dictation to the usual path.
    }
    _queue->looked_at(so_far.size());
}

}  // namespace talvoro
