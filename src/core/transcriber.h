#pragma once
// Speech recognition with whisper.cpp: the Whisper models the user can choose, where their files
// live on the hub, device and precision resolution with a GPU-to-CPU fallback, and Transcriber,
// which loads a model on first need and turns an audio buffer into one line of text.
//
// Model names are size names (MODEL_CHOICES and a few more) or hub repository ids. A size name
// maps to a file of WHISPER_REPO for each precision: the plain (16-bit) file for "float16", the
// 8-bit file for "int8" where one is published, else the 5-bit one, else the plain file. A
// repository id names a repository holding ggml Whisper files; of its top-level ".bin" files
// (voice-activity files aside) the one for the precision is chosen by name: for "int8" the first
// in name order containing "q8_0", else "q5_1", else "q5_0", else the first without a "-q"
// quantisation mark; for "float16" the first without such a mark, else the first.
#include "collaborators.h"
#include "hub_client.h"

#include <QString>
#include <atomic>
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

// (label, model name) in the order the windows list them.
const std::vector<std::pair<QString, QString>>& MODEL_CHOICES();

inline constexpr const char* WHISPER_REPO = "ggerganov/whisper.cpp";
inline constexpr const char* VAD_REPO = "ggml-org/whisper-vad";
inline constexpr const char* VAD_FILE = "ggml-silero-v6.2.0.bin";

// A usable CUDA device exists (asked of ggml's device registry at each call). Never throws.
bool cuda_available();

// ("cuda" when usable else "cpu" for "auto"; "float16" on cuda else "int8" for "auto").
std::pair<QString, QString> _resolve(const QString& device, const QString& compute_type);

// Where a model name's file for a precision lives. `filename` is empty for a repository id
// whose file is chosen from its listing.
struct ModelFileRef {
    QString repo;
    QString filename;
};
// Throws for a name that is neither a size name nor a repository id, and for a compute type
// the engine does not know.
ModelFileRef model_file_ref(const QString& name, const QString& compute_type);
bool is_size_name(const QString& name);
// The precision a file holds: "int8" for a quantised file, else "float16".
QString file_precision(const QString& filename);
// The choice among a repository's files described above; empty when none fits.
QString choose_model_file(const std::vector<QString>& files, const QString& compute_type);

// The model's file in the cache for that precision, or none. Disk only; never throws.
std::optional<QString> cached_model_file(const QString& name, const QString& compute_type,
                                         const std::optional<QString>& cache = std::nullopt);
// The file, fetched from the hub when it is not cached.
QString fetch_model_file(const QString& name, const QString& compute_type,
                         const std::optional<QString>& cache = std::nullopt, const hub::TrackerFactory& trackers = {});
std::optional<QString> cached_vad_file(const std::optional<QString>& cache = std::nullopt);
QString fetch_vad_file(const std::optional<QString>& cache = std::nullopt, const hub::TrackerFactory& trackers = {});

// The device and compute preferences of the most recently configured recognizer: the
// precision that model downloads fetch.
std::pair<QString, QString> configured_preferences();

// Threads for one transcription when none are asked for: up to 4, as many as the processor has.
int _default_threads();

// Routes all engine logging into a quiet sink (kept per thread, for error messages).
void quiet_engine_logs();

// One line of text from segment texts: whitespace runs become one space, ends trimmed.
QString _clean(const QString& text);

// A loaded model: the whisper context (weights only) and what it was loaded with. Shared by the
// recognizer and running transcriptions.
//
// Each decode runs on a whisper state of its own that no decode used before: the engine's beam
// search draws its candidates from random generators, and the first beam's generator is seeded
// only when a state is made, so a used state would give other text for the same audio. Making a
// state (caches, compute buffers, graph reservations) and freeing one take tens of milliseconds,
// so one unused state is kept ready, and used ones are freed and the next one made on a helper
// thread, after the text is out. Two transcriptions at once each get a state: the second makes
// its own.
struct LoadedModel {
    LoadedModel() = default;
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;
    ~LoadedModel();  // waits for the helper, then frees the states and the context

    whisper_context* ctx = nullptr;
    QString path;
    QString device;
    QString compute;
    std::optional<QString> vad_path;

    // A state no decode has used: the ready one (`was_ready` set), or a new one (null when the
    // engine cannot make one).
    whisper_state* take_state(bool* was_ready = nullptr) const;
    // Hands a used state over to be freed, and has the next ready state made; never blocks on the engine.
    void retire_state(whisper_state* used) const;
    // Has a ready state made now (after a load), unless there is one.
    void prepare_state() const;
    // A ready state is waiting (for tests).
    bool state_ready() const;
    // Waits until the helper has nothing left to do (for tests and benchmarks).
    void settle() const;

private:
    bool _start_helper() const;
    void _helper_loop() const;

    mutable std::mutex _states_lock;
    mutable std::condition_variable _states_changed;
    mutable whisper_state* _ready = nullptr;
    mutable std::vector<whisper_state*> _used;
    mutable bool _want_ready = false;
    mutable bool _busy = false;
    mutable bool _stopping = false;
    mutable std::thread _helper;
};

// What one transcription did, for tests and benchmarks.
struct TranscriptionTrace {
    bool too_quiet = false;         // stopped by the energy floor, before the engine
    bool no_speech = false;         // the voice-activity filter found no speech
    int decodes = 0;                // engine runs
    int first_window = 0;           // encoder window of the first run (0: the full window)
    bool full_window_retry = false; // the first run failed and the full window was used
    bool echo_dropped = false;      // mostly the hint's words, and no words without the hint
    bool loop_dropped = false;      // the result was only a repetition loop, even with the full window
    bool no_speech_dropped = false; // the model rated the audio as without speech
    float no_speech_prob = 0;       // the model's no-speech probability for the audio (with guards)
    double avg_logprob = 0;         // mean log-probability of the result's text tokens
    bool ready_state = false;       // the first engine run took the state made ahead
    bool made_ahead = false;        // the text was made while the user was still recording
};

// A recording is transcribed ahead once the voice-activity filter has closed its last stretch of
// speech (a recording that only adds silence then has the same speech, sample for sample) and
// this much silence follows the stretch: shorter pauses, within a sentence, would mostly start
// work that the next word throws away.
inline constexpr double AHEAD_PAUSE_SECONDS = 0.2;

class Transcriber : public SpeechRecognizer {
public:
    explicit Transcriber(QString model_name = QStringLiteral("small.en"), QString device = QStringLiteral("cpu"),
                         QString compute_type = QStringLiteral("auto"),
                         std::optional<QString> download_root = std::nullopt);
    ~Transcriber() override;  // stops work ahead

    void configure(const QString& model, const QString& device, const QString& compute_type) override;
    void load() override;
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language = std::nullopt,
                       bool vad_filter = true, const QString& initial_prompt = {}) override;
    std::optional<QString> active_device() const override;
    std::optional<QString> active_compute() const;

    // While recording, a pause after speech starts the transcription of the speech so far
    // (with the voice-activity filter only, and only on a loaded model); transcribe() of the
    // whole recording takes that text when the filter finds the same speech in it, waiting for
    // the work if it is still running, and otherwise stops the work before it decodes.
    void open_ahead() override;
    void look_ahead(const AudioBuffer& so_far, const std::optional<QString>& language, bool vad_filter,
                    const QString& initial_prompt) override;
    void close_ahead(bool keep) override;
    // What the last transcribe() did (for tests and benchmarks).
    TranscriptionTrace last_trace() const;

    QString model_name() const;
    bool is_loaded() const;
    // The loaded model, shared: it stays alive while a holder keeps it, whatever configure does.
    std::shared_ptr<LoadedModel> model() const;

    // Threads for one transcription.
    int n_threads = 0;  // 0: up to 4, as many as the processor has

private:
    struct AheadWork;

    std::shared_ptr<LoadedModel> _load_on(const QString& device, const QString& compute, const QString& file) const;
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

    mutable std::mutex _ahead_lock;  // guards the three below
    bool _ahead_open = false;
    std::shared_ptr<AheadWork> _ahead;  // shared: its type is known only where it runs
    TranscriptionTrace _last_trace;
};

// ---- short dictations and audio without speech ------------------------------------------------
//
// Whisper encodes 30 s of audio whatever the recording's length. A dictation is encoded in a
// window of its own length plus a margin, never below a floor (shorter windows lose words); the
// known failure of a window that is too small (the decoder repeats itself or runs to its token
// limit) is caught and that recording decoded again with the full window.
//
// Whisper also invents text for silence and noise. Before the engine, audio whose loudest stretch
// is below an energy floor is taken as silence; the voice-activity filter drops what has no
// speech; the engine's fallback thresholds are stricter than its defaults; results that are only
// the engine's sound marks or only a repetition loop are dropped, and so are those of a recording
// the model itself rates as without speech (its no-speech probability after the
// start-of-transcript token); and a result made mostly of the vocabulary hint's words is kept
// only when the audio without the hint still gives words.

// Measured on spoken sentences of 1-11 s: below 10 s tiny.en starts to repeat a short
// dictation's words (8 s: a 4 s recording read twice over) and to lose its first words (6 s).
inline constexpr double WINDOW_FLOOR_SECONDS = 10.0;
inline constexpr double WINDOW_MARGIN_SECONDS = 2.0;
// The loudest 30 ms of a recording below this RMS level (dB below full scale) is silence.
inline constexpr double SILENCE_FLOOR_DBFS = -60.0;
// The engine's fallback thresholds (its defaults: 2.4 and -1.0).
inline constexpr float ENTROPY_THRESHOLD = 2.8f;
inline constexpr float LOGPROB_THRESHOLD = -1.25f;
// A recording the model rates above this as without speech gives no text.
inline constexpr float NO_SPEECH_THRESHOLD = 0.6f;

// The encoder window, in encoder positions, for `samples` of audio on a model whose full window
// (30 s) has `full_ctx` positions; 0 means the full window. (Other floors and margins are for the
// benchmarks' comparisons.)
int _encoder_window(std::size_t samples, int full_ctx, double floor_seconds = WINDOW_FLOOR_SECONDS,
                    double margin_seconds = WINDOW_MARGIN_SECONDS);
// The decoder failed as a too-small window makes it fail: text that compresses too well or has
// a phrase of 1-4 words four times in a row (a repetition loop), or more tokens than any speech
// of that length holds (the token limit).
bool _window_failed(const QString& text, int text_tokens, double seconds);
// The RMS level of the loudest 30 ms, DC offset removed, in dB below full scale (-inf for
// digital silence).
double _loudest_dbfs(const AudioBuffer& audio);
// `text` is nothing but a repetition loop: all but at most two of its words are one phrase
// (1-12 words) said three or more times at its end, and the loop is eight words or more, or
// compresses too well, or has too many tokens for `seconds` of audio. Speech followed by a loop
// is not "only a loop", nor is a short phrase said a few times ("yes yes yes yes").
bool _only_a_loop(const QString& text, int text_tokens, double seconds);
// Nothing of `text` is words: only the engine's marks for sounds ("[BLANK_AUDIO]", "(music)",
// "*laughs*", "♪ ... ♪"), punctuation, symbols and broken characters remain once they are set aside.
bool _holds_no_words(const QString& text);
// At least half of the words of `text` (case and punctuation aside) are words of `prompt`.
bool _echoes_prompt(const QString& text, const QString& prompt);


// The defaults are what a dictation uses; the benchmarks turn parts off to compare.
struct TranscribeTuning {
    bool shrink_window = true;
    bool guards = true;                // energy floor, thresholds and the result filters above
    std::optional<int> window;         // a fixed encoder window (0: full) instead of the chosen one
    double window_floor = WINDOW_FLOOR_SECONDS;  // the chosen window's floor
    bool ready_state = true;           // false: each engine run makes and frees its state on the spot
    TranscriptionTrace* trace = nullptr;
    const std::atomic<bool>* abort = nullptr;  // set: the engine stops, and the transcription fails
    // Given the decoder's input (after the energy floor and the filter), the text already made
    // for it, if any: then nothing is decoded.
    std::function<std::optional<QString>(const AudioBuffer& input)> made_ahead;
};

// The speech of a recording as the voice-activity filter finds it: the stretches with speech
// joined by 0.1 s of silence, and the sample where the last stretch ends (0 without speech).
struct SpeechStretches {
    AudioBuffer speech;
    std::size_t end = 0;
};
SpeechStretches _speech_stretches(const AudioBuffer& audio, const QString& vad_path, int n_threads);

// The transcript of `audio` on a loaded model, with its own whisper state. Beam search of 5, no
// context from earlier text, the language or detection, the prompt when not empty, and the
// voice-activity filter when `vad_path` is given (audio without speech gives "").
QString transcribe_with(const LoadedModel& model, const AudioBuffer& audio, const std::optional<QString>& language,
                        const std::optional<QString>& vad_path, const QString& initial_prompt, int n_threads,
                        const TranscribeTuning& tuning = {});
// The decoding part of that: the transcript of `input`, audio already past the energy floor and
// the filter (not empty). `tuning.trace` is added to, not cleared.
QString transcribe_speech(const LoadedModel& model, const AudioBuffer& input, const std::optional<QString>& language,
                          const QString& initial_prompt, int n_threads, const TranscribeTuning& tuning = {});

}  // namespace talvoro
