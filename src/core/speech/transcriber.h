#pragma once
// Speech recognition with whisper.cpp: device and precision resolution with a GPU-to-CPU
// fallback, and Transcriber, which loads a model on first need and turns an audio buffer into
// one line of text. Which files serve a model name: model_files.h.
#include "collaborators.h"
#include "known_start.h"
#include "model_files.h"
#include "transcriber_guards.h"
#include "transcriber_model.h"
#include "work_ahead.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace talvoro {

class VoiceActivityStream;

// A usable CUDA device exists (asked of ggml's device registry at each call). Never throws.
bool cuda_available();

// The engine knows the language, by code ("de") or name ("german"). Never throws.
bool is_known_language(const QString& language);

// ("cuda" when usable else "cpu" for "auto"; "float16" on cuda else "int8" for "auto").
std::pair<QString, QString> _resolve(const QString& device, const QString& compute_type);

// Threads for one transcription when none are asked for: one per core the process may use (its
// affinity mask and CPU quota; hardware threads of one core count once), at most this many.
inline constexpr int MAX_SPEECH_THREADS = 8;
int _default_threads();

// Routes all engine logging into a quiet sink (kept per thread, for error messages).
void quiet_engine_logs();

// One line of text from segment texts: whitespace runs become one space, ends trimmed.
QString _clean(const QString& text);

// What the decoder did in engine runs: its steps (one per beam or candidate and token), its
// attempts and the audio windows it decoded; an attempt beyond a window's first is a fallback to
// a higher temperature.
struct DecoderWork {
    int steps = 0;
    int attempts = 0;
    int windows = 0;
    int fallbacks() const { return attempts - windows; }
    void add(const DecoderWork& other)
    {
        steps += other.steps;
        attempts += other.attempts;
        windows += other.windows;
    }
};

// What one transcription did, for tests and benchmarks.
struct TranscriptionTrace {
    bool too_quiet = false;         // stopped by the energy floor, before the engine
    bool no_speech = false;         // the voice-activity filter found no speech
    int decodes = 0;                // engine runs
    int first_window = 0;           // encoder window of the first run (0: the full window)
    int last_window = 0;            // encoder window of the last part's first run
    bool full_window_retry = false; // the first run failed or was doubted, and the full window was used
    bool echo_dropped = false;      // mostly the hint's words, and no words without the hint
    bool loop_dropped = false;      // the result was only a repetition loop, even with the full window
    bool no_speech_dropped = false; // the model rated the audio as without speech
    float no_speech_prob = 0;       // the model's no-speech probability for the audio (with guards)
    double avg_logprob = 0;         // mean log-probability of the result's text tokens
    bool ready_state = false;       // the first engine run took the state made ahead
    bool made_ahead = false;        // the text was made while the user was still recording
    int parts = 0;                  // parts of the speech decoded on their own
    int parts_made_ahead = 0;       // of those, the parts whose text was made while recording
    double last_part_seconds = 0;   // the audio of the last part
    DecoderWork work;               // of all engine runs
    int text_tokens = 0;            // of the results kept
    int known_start_tokens = 0;     // tokens of the last part's output taken from a draft (known_start.h)

    // Another part's decode added in: counts summed, flags joined, the highest no-speech rating.
    void add(const TranscriptionTrace& part)
    {
        if (decodes == 0) {
            first_window = part.first_window;
            ready_state = part.ready_state;
        }
        last_window = part.first_window;
        decodes += part.decodes;
        full_window_retry = full_window_retry || part.full_window_retry;
        echo_dropped = echo_dropped || part.echo_dropped;
        loop_dropped = loop_dropped || part.loop_dropped;
        no_speech_dropped = no_speech_dropped || part.no_speech_dropped;
        no_speech_prob = std::max(no_speech_prob, part.no_speech_prob);
        avg_logprob = part.avg_logprob;
        work.add(part.work);
        text_tokens += part.text_tokens;
        known_start_tokens = part.known_start_tokens;
    }
};

// The audio kept before and after each stretch of speech the voice-activity filter finds. The
// filter notices speech up to about a third of a second after it starts (the first word's first
// sound); the engine's own 30 ms drop the first word of about one dictation in eight. Its ends
// come late already (a stretch closes after 0.1 s below its threshold), so less is kept after.
// A silence shorter than both together is shared between them, so those stretches meet.
// After the recording's last stretch only the silence the filter waits for before it closes a
// stretch is kept: then that stretch's samples are settled the moment the filter has closed it,
// and a press in the pause that follows finds them decoded or on the way (the same word errors
// as 200 ms on recorded speech, tiny.en and base).
// (Measured on recorded speech: bench/real_speech_bench.)
struct SpeechPadding {
    int before_ms = 400;
    int after_ms = 200;
    int after_last_ms = 100;
};

// The speech is decoded in parts, cut between stretches the filter finds: a part ends at a pause
// of the speaker's longer than PART_PAUSE_SECONDS (as the filter hears it), in the silence between
// two stretches, so it never ends inside a word; and it holds at least this much audio (a lone
// word decoded on its own loses what the phrase around it tells the decoder). Where two stretches
// meet once padded, a cut is where their paddings meet, and the part's samples are settled once
// the next stretch has begun; at pauses longer than both paddings they do not depend on what is
// said after the pause at all. (Cuts at pauses of 0.3-0.5 s cost tiny.en more than half a point of
// word errors on bench/parts_bench's long dictations; the two paddings, 0.6 s, do not.)
// Read speech, though, breathes between sentences in pauses of 0.3-0.5 s and may go on for a
// minute without a longer one, and the last part is what is left to decode after the press: so on
// the sizes from base up a part that holds BREATH_PART_SECONDS ends at such a pause too. (On 12 of
// bench/parts_bench's dictations of 60 s, base had 4.15 % word errors so, 3.96 % without, 5.88 %
// in one piece; tiny.en 2.30 % against 1.98 % and 1.66 %, and its decode of a long last part is
// quick, so it keeps the longer pauses.)
// While recording, finished parts are decoded ahead (see Transcriber::look_ahead).
inline constexpr double MIN_PART_SECONDS = 4.0;
inline constexpr double PART_PAUSE_SECONDS = 0.6;
inline constexpr double BREATH_PART_SECONDS = 4.0;
inline constexpr double BREATH_PAUSE_SECONDS = 0.25;
// From small up (an encoder this wide) a decode costs so much that a part of 4 s and the sentence
// that makes it end still leave too long a wait after the press: such parts end at a breath once
// they hold SHORT_BREATH_PART_SECONDS, which leaves mostly the last sentence. (On those 12
// dictations small.en had 2.36 % word errors in parts of 2 s, 2.81 % in parts of 4 s, 1.28 % in
// one piece.) Base keeps 4 s: with 2 s the short window misheard the first word of jfk's last
// phrase ("ask" as "as").
inline constexpr int SHORT_BREATH_PART_MIN_WIDTH = 768;
inline constexpr double SHORT_BREATH_PART_SECONDS = 2.0;
// The silence that joins stretches which do not meet, within one decoder input.
inline constexpr std::size_t JOIN_SILENCE_SAMPLES = SAMPLE_RATE / 10;

// The last part of a recording so far is transcribed ahead as soon as the voice-activity filter
// has closed its stretch of speech and the padding after it is recorded: a recording that only
// adds silence then has the same part, sample for sample, so the press that ends the pause finds
// its text made or on the way. When the speaker goes on instead, that work is stopped at the next
// look; it only ever runs after the parts before it (see WorkAhead).

class Transcriber : public SpeechRecognizer {
public:
    explicit Transcriber(QString model_name = QStringLiteral("small.en"), QString device = QStringLiteral("cpu"),
                         QString compute_type = QStringLiteral("auto"),
                         std::optional<QString> download_root = std::nullopt);
    ~Transcriber() override;  // stops work ahead

    void configure(const QString& model, const QString& device, const QString& compute_type) override;
    void load() override;
    void unload() override;
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language = std::nullopt,
                       bool vad_filter = true, const QString& initial_prompt = {}) override;
    std::optional<QString> active_device() const override;
    std::optional<QString> active_compute() const;

    // While recording, each part of the speech (see SpeechPadding) is transcribed once the
    // filter has closed it: a part followed by more speech, and the last part once its padding
    // is recorded (with the voice-activity filter only, and only on a loaded model).
    // transcribe() of the whole recording takes the text of each of its parts whose samples are
    // those of a part decoded ahead, waiting for that work if it is still running, and decodes
    // the others itself; work on parts the recording does not have (the speaker went on after
    // the pause) is stopped.
    void open_ahead() override;
    void look_ahead(const AudioBuffer& so_far, const std::optional<QString>& language, bool vad_filter,
                    const QString& initial_prompt) override;
    void close_ahead(bool keep) override;
    // Waits until the work ahead has looked at a recording of at least `samples` samples and no
    // decode it started is still to run; false when `limit` passes first or no recording is open.
    bool wait_ahead(std::size_t samples, std::chrono::milliseconds limit) const;
    // What the last transcribe() did (for tests and benchmarks).
    TranscriptionTrace last_trace() const;

    QString model_name() const;
    bool is_loaded() const;
    // The loaded model, shared: it stays alive while a holder keeps it, whatever configure does.
    std::shared_ptr<LoadedModel> model() const;

    // Threads for one transcription.
    int n_threads = 0;  // 0: _default_threads(), asked at each transcription
    // Decode the speech in parts, cut at the speaker's pauses (false: in one piece, for comparison).
    bool in_parts = true;
    // Drafts of the part the speaker is still in give the last part's decode its known start
    // (known_start.h; false: the last part is decoded from nothing, for comparison).
    bool drafts = true;

private:
    std::shared_ptr<LoadedModel> _load_on(const QString& device, const QString& compute, const QString& file) const;
    // The same, and the plain file of the model when `file`, an 8-bit file, does not load.
    std::shared_ptr<LoadedModel> _load_on_or_plain(const QString& device, const QString& compute, const QString& file) const;
    void _set_active(std::shared_ptr<LoadedModel> model);

    mutable std::recursive_mutex _lock;
    QString _model_name;
    QString _device_pref;
    QString _compute_pref;
    std::optional<QString> _download_root;
    std::shared_ptr<LoadedModel> _model;
    // Readers on other threads (the home window's status line) never wait for a load.
    mutable std::mutex _active_lock;
    std::optional<QString> _active_device;
    std::optional<QString> _active_compute;

    int _threads() const;  // n_threads, or the default for 0

    mutable std::mutex _trace_lock;
    TranscriptionTrace _last_trace;
    WorkAhead _work_ahead;
};

// The defaults are what a dictation uses; the benchmarks turn parts off to compare.
struct TranscribeTuning {
    bool shrink_window = true;
    bool guards = true;                // energy floor, thresholds and the result filters above
    std::optional<int> window;         // a fixed encoder window (0: full) instead of the chosen one
    double window_floor = WINDOW_FLOOR_SECONDS;  // the chosen window's floor
    bool ready_state = true;           // false: each engine run makes and frees its state on the spot
    SpeechPadding padding;             // audio kept around each stretch of speech the filter finds
    bool in_parts = true;              // false: the stretches joined by 0.1 s of silence, one decode
    bool raise_quiet = true;           // with the guards: quiet recordings raised to a speaking level
    // transcribe_speech's input is speech the voice-activity filter found (transcribe_with: as
    // its filter says); the no-speech guard then trusts a text of ordinary log-probability.
    bool speech_found = true;
    TranscriptionTrace* trace = nullptr;
    // The filter over this recording as far as it was read before (for its vad_path): only the
    // audio after that is read.
    VoiceActivityStream* speech_stream = nullptr;
    const std::atomic<bool>* abort = nullptr;  // set: the engine stops, and the transcription fails
    // Given the decoder's input (after the energy floor and the filter) and its encoder window
    // (see _part_window), the text already made for it, if any: then nothing is decoded.
    std::function<std::optional<QString>(const AudioBuffer& input, std::optional<int> window)> made_ahead;
    // Told the parts of the recording and their encoder windows before any is decoded.
    std::function<void(const std::vector<AudioBuffer>& parts, const std::vector<std::optional<int>>& windows)> parts_found;
    // The tokens the last part's output starts with, given its input, when it is decoded (see
    // known_start.h).
    std::function<std::vector<DecodedToken>(const AudioBuffer& input)> last_part_start;
    // transcribe_speech: the tokens its output starts with, where the engine can take them...
    const std::vector<DecodedToken>* known_start = nullptr;
    // ...and, given, set to the output's tokens in its first window (for a draft).
    std::vector<DecodedToken>* tokens = nullptr;
};

// The encoder window a part is decoded with, as TranscribeTuning::window: the one `tuning` fixes;
// else, on a model narrower than SHORT_WINDOW_MIN_WIDTH, the full window for a part that more
// speech follows; else the one chosen for the part's length.
std::optional<int> _part_window(const LoadedModel& model, bool last, const TranscribeTuning& tuning);

// The speech of a recording as the voice-activity filter finds it: the stretches with speech,
// padded (stretches that then meet are one), as spans of the recording; all of them joined by
// 0.1 s of silence; and the sample where the last stretch ends (0 without speech).
struct SpeechStretches {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Each stretch on its own, padded: stretches that meet share the silence between them (the
    // first ends where the next begins); with the silence the filter heard before it (0 first).
    struct Piece {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t pause_before = 0;
    };
    std::vector<Piece> pieces;
    AudioBuffer speech;
    std::size_t end = 0;
};
SpeechStretches _speech_stretches(const AudioBuffer& audio, const QString& vad_path, int n_threads,
                                  SpeechPadding pad = {});

// What the decoder is given for a recording: with the guards on, nothing for a recording below
// the energy floor, and a quiet one raised to SPEECH_LEVEL_DBFS; then, with the filter, the
// parts of speech it finds (or, not `in_parts`, all of them joined; `end`: where the last ends),
// else the whole recording as one part.
struct DecoderInput {
    std::vector<AudioBuffer> parts;
    // Where each part lies in the recording: from its first sample to the end of its last.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t end = 0;
    bool too_quiet = false;
    bool no_speech = false;
};
DecoderInput _decoder_input(const AudioBuffer& audio, const std::optional<QString>& vad_path,
                            const TranscribeTuning& tuning = {}, double breath_part_seconds = 0);
// The parts of `level` (the recording as the filter heard it) that are decoded each on its own:
// the stretches, cut as MIN_PART_SECONDS says (and at breaths once a part holds
// `breath_part_seconds`, when above 0), joined within a part by 0.1 s of silence where they do not meet;
// and, given `spans`, where each part lies in `level` (as DecoderInput::spans).
std::vector<AudioBuffer> _speech_parts(const SpeechStretches& found, const AudioBuffer& level, double breath_part_seconds = 0,
                                       std::vector<std::pair<std::size_t, std::size_t>>* spans = nullptr);
// Each span begins where the one before it ended or later: no sample of the recording is in two
// parts, so none of its words can be joined into the text twice.
bool _parts_apart(const std::vector<std::pair<std::size_t, std::size_t>>& spans);
// How much a part of the model's holds before it ends at a breath (0: it does not; see
// BREATH_PART_SECONDS).
double _breath_part_seconds(const LoadedModel& model);
// Raises `audio` so that its loudest 30 ms reach SPEECH_LEVEL_DBFS, by at most the distance
// from the energy floor to that level; false (and unchanged) when it is that loud already.
bool _raise_to_speech_level(AudioBuffer& audio);

// The transcript of `audio` on a loaded model, with its own whisper state. Beam search of 5, no
// context from earlier text, the language or detection, the prompt when not empty, and the
// voice-activity filter when `vad_path` is given (audio without speech gives "").
QString transcribe_with(const LoadedModel& model, const AudioBuffer& audio, const std::optional<QString>& language,
                        const std::optional<QString>& vad_path, const QString& initial_prompt, int n_threads,
                        const TranscribeTuning& tuning = {});
// The tokens one decoder may write for a window of the engine (30 s) or the shorter audio given:
// fast dictation writes about 4 words a second, 6 tokens with punctuation and timestamps; a
// decoder past this bound is in a loop and is ended.
inline constexpr double ENGINE_WINDOW_SECONDS = 30.0;
inline constexpr int DECODER_TOKENS_BASE = 16;
inline constexpr double DECODER_TOKENS_PER_SECOND = 6.0;
int _decoder_token_cap(std::size_t samples);
// The vocabulary hint is given to the decoder as at most this many tokens, its last whole words
// (about 40 words of a list of names). The engine would take 223; a hint that long made the
// decoder loop, in several beams, on speech it got right with none: on 4 s of speech, base on 2
// threads took 1.4-2.2 s instead of 0.3 s (bench/hint_bench), and 64 tokens are read as quickly
// as none, if not always as well-behaved (see _decoder_token_cap).
inline constexpr int HINT_MAX_TOKENS = 64;
// A hint longer than this many characters per kept token is cut to its end before it is
// tokenized: no real text needs as many.
inline constexpr int HINT_CHARS_PER_TOKEN = 8;
// The tokens of `hint` given to the decoder: those of its last words that fit in HINT_MAX_TOKENS
// (or the engine's own bound, if less), whole words only, so a hint of one word longer than
// that gives none.
std::vector<int> _hint_tokens(const LoadedModel& model, const QString& hint);
// The decoding part of that: the transcript of `input`, audio already past the energy floor and
// the filter (not empty). `tuning.trace` is added to, not cleared.
QString transcribe_speech(const LoadedModel& model, const AudioBuffer& input, const std::optional<QString>& language,
                          const QString& initial_prompt, int n_threads, const TranscribeTuning& tuning = {});

}  // namespace talvoro
