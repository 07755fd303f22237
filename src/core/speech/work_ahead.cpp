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
    // The latest draft done that gave tokens (a MadeAhead::Work, finished): the parts decoded
    // after it start from it where it decoded their start.
    std::shared_ptr<const MadeAhead::Work> latest_draft;

    void set_open(bool now)
    {
        std::shared_ptr<const MadeAhead::Work> old;  // a work goes with the lock let go: it takes it
        {
            std::lock_guard l(lock);
            open = now;
            if (now) {
                looked = 0;
                old = std::move(latest_draft);
            }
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
    // Kept while a recording is open only: the draft holds the queue.
    void draft_done(std::shared_ptr<const MadeAhead::Work> draft)
    {
        std::lock_guard l(lock);
        if (open || !draft)
            std::swap(latest_draft, draft);  // the one replaced goes with the lock let go
    }
    std::shared_ptr<const MadeAhead::Work> draft()
    {
        std::lock_guard l(lock);
        return latest_draft;
    }
};

// The text of one decoder input, made on a thread of its own. The destructor stops the engine
// and waits for the thread.
struct MadeAhead::Work : std::enable_shared_from_this<MadeAhead::Work> {
    AheadSettings settings;
    AudioBuffer speech;
    std::optional<int> window;  // see _part_window

    std::shared_ptr<AheadQueue> queue;
    std::uint64_t ticket = 0;

    std::atomic<bool> abort{false};
    std::optional<QString> text;  // written by the thread; read once it has ended
    bool draft = false;           // of a part still open: its tokens are wanted (known_start.h)
    std::vector<DecodedToken> tokens;  // written by the thread, for a draft
    std::atomic<bool> finished{false};  // the thread wrote the two above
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

    // The start this part's output may be given by `d`, a finished draft.
    std::vector<DecodedToken> start_from(const Work* d) const
    {
        if (!d || d->settings.model != settings.model || d->settings.language != settings.language ||
            d->settings.prompt != settings.prompt)
            return {};
        return _known_start(settings.model->ctx, Draft{d->speech, d->tokens}, speech);
    }

    void run()
    {
        set_thread_name("look-ahead");
        try {
            if (queue->turn(ticket, abort)) {
                TranscribeTuning tuning;
                tuning.abort = &abort;
                tuning.window = window;
                // A part that the speaker has closed starts from the latest draft of it, made
                // before this work's turn came.
                const std::vector<DecodedToken> start = draft ? std::vector<DecodedToken>{} : start_from(queue->draft().get());
                if (!start.empty())
                    tuning.known_start = &start;
                if (draft)
                    tuning.tokens = &tokens;
                text = transcribe_speech(*settings.model, speech, settings.language, settings.prompt,
                                         settings.n_threads, tuning);
            }
        } catch (...) {
            text.reset();  // stopped or failed: the whole recording is decoded as usual
            tokens.clear();
        }
        finished = true;
        // Not once stopped: the work may be going already (its owners let it go and wait here).
        if (draft && !tokens.empty() && !abort)
            if (auto self = weak_from_this().lock())
                queue->draft_done(std::move(self));
        queue->leave(ticket);
    }
};

// ---- what a recording's transcription is handed ------------------------------------------------

MadeAhead::MadeAhead(std::vector<std::shared_ptr<Work>> works, std::vector<std::shared_ptr<Work>> drafts,
                     std::shared_ptr<VoiceActivityStream> stream)
    : _works(std::move(works)), _drafts(std::move(drafts)), _stream(std::move(stream))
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
    // A draft still running would only slow the recording's own decodes: the finished ones serve.
    for (auto& d : _drafts)
        if (!d->finished)
            d->stop();
}

std::vector<DecodedToken> MadeAhead::known_start(const AheadSettings& settings, const AudioBuffer& part)
{
    std::vector<DecodedToken> best;
    Work wanted;
    wanted.settings = settings;
    wanted.speech = part;
    for (auto& d : _drafts) {
        if (!d->finished)
            d->stop();
        d->thread.join();
        std::vector<DecodedToken> start = wanted.start_from(d.get());
        if (start.size() > best.size())
            best = std::move(start);
    }
    _drafts.clear();
    return best;
}

void MadeAhead::stop()
{
    for (auto& w : _works)
        if (w)
            w->stop();
    for (auto& d : _drafts)
        d->stop();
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
        works.insert(works.end(), _drafts.begin(), _drafts.end());
        _drafts.clear();
        _queue->set_open(false);
        _queue->draft_done(nullptr);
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
    stale.insert(stale.end(), _drafts.begin(), _drafts.end());
    _drafts.clear();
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
        dropped.insert(dropped.end(), _drafts.begin(), _drafts.end());
        _drafts.clear();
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
    return MadeAhead(std::exchange(_works, {}), std::exchange(_drafts, {}), std::exchange(_stream, nullptr));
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
        std::optional<AudioBuffer> open_part;  // the part the speaker is still in
        if (!last_done && !found.parts.empty()) {
            open_part = std::move(found.parts.back());
            found.parts.pop_back();
        }

        std::vector<std::shared_ptr<MadeAhead::Work>> outdated;  // stopped after the lock is let go
        std::lock_guard lock(_lock);
        if (!_open)
            return;  // the recording ended meanwhile; its transcription has taken over
        std::vector<std::shared_ptr<MadeAhead::Work>> kept;
        bool closed_one = false;  // a part was closed since the last look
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
            closed_one = true;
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
        if (closed_one) {
            // The draft still running is of the part just closed: that part's own decode would
            // wait for it, and gains less from its few words more than it loses waiting.
            std::erase_if(_drafts, [&](std::shared_ptr<MadeAhead::Work>& d) {
                if (d->finished)
                    return false;
                d->stop();
                outdated.push_back(d);
                return true;
            });
        }
        if (open_part)
            _draft(std::move(*open_part), settings, _part_window(*settings.model, true, as_dictated), outdated);
    } catch (...) {
        // Looking ahead is an extra: a failure here leaves the dictation to the usual path.
    }
    _queue->looked_at(so_far.size());
}

void WorkAhead::_draft(AudioBuffer open_part, const AheadSettings& settings, std::optional<int> window,
                       std::vector<std::shared_ptr<MadeAhead::Work>>& outdated)
{
    if (!settings.drafts || !_can_force_start() || !_drafts_pay(settings.model->ctx) || open_part.size() < static_cast<std::size_t>(DRAFT_MIN_SECONDS * SAMPLE_RATE))
        return;
    // One at a time; of those done, the latest is kept.
    std::shared_ptr<MadeAhead::Work> latest;
    for (auto& d : _drafts) {
        if (!d->finished)
            return;
        if (!latest || d->ticket > latest->ticket)
            latest = d;
    }
    const bool new_part = !latest || !latest->same(settings, latest->speech, window) ||
                          open_part.size() < latest->speech.size() ||
                          !std::equal(latest->speech.begin(), latest->speech.begin() + static_cast<std::ptrdiff_t>(latest->speech.size() / 2),
                                      open_part.begin());
    if (!new_part && open_part.size() < latest->speech.size() + static_cast<std::size_t>(DRAFT_EVERY_SECONDS * SAMPLE_RATE))
        return;
    for (auto& d : _drafts)
        if (d != latest)
            outdated.push_back(d);
    _drafts.clear();
    if (latest)
        _drafts.push_back(latest);
    auto work = std::make_shared<MadeAhead::Work>();
    work->settings = settings;
    work->speech = std::move(open_part);
    work->window = window;
    work->draft = true;
    work->queue = _queue;
    work->ticket = _queue->enter();
    work->thread = std::thread([w = work.get()] { w->run(); });
    _drafts.push_back(std::move(work));
}

}  // namespace talvoro
