#pragma once
// Transcription ahead of the second press. The speech is decoded in parts, cut where the speaker
// paused; once the voice-activity filter has closed a part, its samples are what the whole
// recording's part will be unless the speaker goes on within the pause. Each such part is decoded
// while the user is still recording, and its decode after the press is skipped when the whole
// recording has that part, sample for sample. Same input, same model and parameters, and a
// never-used whisper state for each decode give the same text, so the text never depends on the
// timing.
#include "known_start.h"
#include "transcriber_model.h"
#include "talvoro_types.h"

#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace talvoro {

class VoiceActivityStream;
struct AheadQueue;  // the order the decodes ahead run in

// What a part's text depends on besides its samples and its encoder window.
struct AheadSettings {
    std::shared_ptr<LoadedModel> model;
    std::optional<QString> language;
    QString prompt;
    int n_threads = 0;
    bool in_parts = true;  // as Transcriber::in_parts: the parts are found as the dictation finds them
    bool drafts = true;    // as Transcriber::drafts
};

// The work made ahead of one recording, handed to that recording's transcription: each part's
// text is taken once, waiting for its decode when it still runs. Whatever is not taken is
// stopped when this goes (its threads are waited for).
class MadeAhead {
public:
    struct Work;
    MadeAhead() = default;
    MadeAhead(std::vector<std::shared_ptr<Work>> works, std::vector<std::shared_ptr<Work>> drafts,
              std::shared_ptr<VoiceActivityStream> stream);
    ~MadeAhead();
    MadeAhead(MadeAhead&&) noexcept;
    MadeAhead& operator=(MadeAhead&&) noexcept;

    // The filter over the recording as far as it was looked at, when it ran with this model file.
    VoiceActivityStream* stream(const QString& vad_path) const;
    // The text made for exactly `input` with these settings and window, if any (waits for it).
    std::optional<QString> text(const AheadSettings& settings, const AudioBuffer& input, std::optional<int> window);
    // Stops the works on parts other than these, and the drafts still running: they would only
    // slow the recording's own decodes.
    void keep_only(const AheadSettings& settings, const std::vector<AudioBuffer>& parts,
                   const std::vector<std::optional<int>>& windows);
    // The start that `part`'s output may be given from the drafts made with these settings (the
    // longest); the drafts are done with after this.
    std::vector<DecodedToken> known_start(const AheadSettings& settings, const AudioBuffer& part);
    void stop();

private:
    std::vector<std::shared_ptr<Work>> _works;
    std::vector<std::shared_ptr<Work>> _drafts;  // of the part the speaker was still in
    std::shared_ptr<VoiceActivityStream> _stream;
};

// The looks at one recording at a time, from open() to take() or close(). Looks and the
// recording's transcription may come from different threads.
class WorkAhead {
public:
    WorkAhead();
    ~WorkAhead();  // stops the work
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // A recording starts: what was made for an earlier one is stopped.
    void open();
    // No look starts anything after this; `keep`: what was made stays for take().
    void close(bool keep);
    // A look at the recording so far (in whole frames of the filter or not): decodes the parts
    // that are settled and not yet on their way, and stops those the recording no longer has.
    // Does nothing unless open.
    void look(const AudioBuffer& so_far, const QString& vad_path, const AheadSettings& settings);
    // Ends the looking, and hands over what was made.
    MadeAhead take();
    // See Transcriber::wait_ahead.
    bool wait(std::size_t samples, std::chrono::milliseconds limit) const;

private:
    // Under _lock: a draft of the open part when none runs and the part has grown enough since
    // the latest; drafts no longer wanted go to `outdated`.
    void _draft(AudioBuffer open_part, const AheadSettings& settings, std::optional<int> window,
                std::vector<std::shared_ptr<MadeAhead::Work>>& outdated);

    mutable std::mutex _lock;  // guards the five below
    bool _open = false;
    std::vector<std::shared_ptr<MadeAhead::Work>> _works;  // one per part
    // Drafts of the part the speaker is still in (known_start.h): the latest done and the one running.
    std::vector<std::shared_ptr<MadeAhead::Work>> _drafts;
    // The filter over the recording so far, read as it grows; the recording's transcription reads
    // only what came after the last look.
    std::shared_ptr<VoiceActivityStream> _stream;
    // The work decodes one part at a time, in the order the parts were found, so that it takes the
    // threads of one decode.
    std::shared_ptr<AheadQueue> _queue;
};

}  // namespace talvoro
