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
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct whisper_context;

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

// Routes all engine logging into a quiet sink (kept per thread, for error messages).
void quiet_engine_logs();

// One line of text from segment texts: whitespace runs become one space, ends trimmed.
QString _clean(const QString& text);

// A loaded model: the whisper context (weights only; every transcription makes its own state)
// and what it was loaded with. Shared by the recognizer and running transcriptions.
struct LoadedModel {
    ~LoadedModel();
    whisper_context* ctx = nullptr;
    QString path;
    QString device;
    QString compute;
    std::optional<QString> vad_path;
};

class Transcriber : public SpeechRecognizer {
public:
    explicit Transcriber(QString model_name = QStringLiteral("small.en"), QString device = QStringLiteral("cpu"),
                         QString compute_type = QStringLiteral("auto"),
                         std::optional<QString> download_root = std::nullopt);

    void configure(const QString& model, const QString& device, const QString& compute_type) override;
    void load() override;
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language = std::nullopt,
                       bool vad_filter = true, const QString& initial_prompt = {}) override;
    std::optional<QString> active_device() const override;
    std::optional<QString> active_compute() const;

    QString model_name() const;
    bool is_loaded() const;
    // The loaded model, shared: it stays alive while a holder keeps it, whatever configure does.
    std::shared_ptr<LoadedModel> model() const;

    // Threads for one transcription.
    int n_threads = 0;  // 0: up to 4, as many as the processor has

private:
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
};

// The transcript of `audio` on a loaded model, with its own whisper state. Beam search of 5, no
// context from earlier text, the language or detection, the prompt when not empty, and the
// voice-activity filter when `vad_path` is given (audio without speech gives "").
QString transcribe_with(const LoadedModel& model, const AudioBuffer& audio, const std::optional<QString>& language,
                        const std::optional<QString>& vad_path, const QString& initial_prompt, int n_threads);

}  // namespace talvoro
