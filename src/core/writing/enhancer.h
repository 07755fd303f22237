#pragma once
// Enhanced writing: a small language model, run by llama.cpp inside the process, that may fix
// only the punctuation and capitalisation of a transcript. The module keeps the catalog of
// selectable models, their GGUF files under MODELS_DIR, one loaded model for the whole process,
// and the word guard that throws away any reply that changes what was said.
//
// Failures of the language model are EnhancerError (collaborators.h) with fixed message
// prefixes; a dictation then goes on with the unpolished text. The one exception is a GGUF file
// that vanished between the download check and the load: that is the hub client's own failure.
#include "collaborators.h"
#include "enhancer_guard.h"
#include "enhancer_pieces.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace talvoro {
class Config;
}

namespace talvoro::enhancer {

// One selectable model: a GGUF file in a public hub repository.
struct ModelSpec {
    QString key;       // stored in the ai_model setting
    QString label;     // shown in the settings window and in messages
    QString repo;      // hub repository id
    QString filename;  // the GGUF file in that repository
    double size_gb;    // approximate download size, informational
};

// The hub account whose GGUF conversions serve the Llama 3.2 1B and Gemma 2 2B rows; any account
// that publishes those repository names with the same file names would do.
inline constexpr const char* COMMUNITY_GGUF_ACCOUNT = "bartowski";

inline constexpr const char* DEFAULT_MODEL_KEY = "qwen2.5-0.5b";

// The catalog, in the order the settings window lists it.
const std::vector<ModelSpec>& MODELS();

// The fixed instruction sent as the system message of every completion.
extern const QString SYSTEM_PROMPT;

// (label, key) pairs in catalog order.
std::vector<std::pair<QString, QString>> model_choices();

// The entry of `key`; the default model's when the key is absent, empty or unknown.
const ModelSpec& resolve(const std::optional<QString>& key = std::nullopt);

// The "models" folder in the settings folder: the hub cache for GGUF files. Computed on first
// use, which creates the settings folder; the folder itself appears with the first download.
const QString& MODELS_DIR();

// The path of the model's GGUF file in MODELS_DIR. Local-only never touches the network; a file
// that is not there is the hub client's failure, passed on.
QString _gguf_path(const ModelSpec& spec, bool local_only = true);

// The GGUF file is present in MODELS_DIR. Never throws.
bool is_cached(const ModelSpec& spec);

// Fetches the GGUF file into MODELS_DIR with byte progress.
// EnhancerError "Could not download {label}: {exc}" on any failure.
void download_model(const ModelSpec& spec, const ProgressCallback& callback = {});

class LanguageModel;
// The held model (enhancer_llama.h) for the model's GGUF file, resolved local-only (that failure
// is passed on as it is).
LanguageModel& _load(const ModelSpec& spec);

// The pre-warm's download progress: a report whenever the whole percentage is at least 10 points
// above the last one reported. The last starts at -1, so the first report comes at 9 % or more.
// Calls with total 0 report nothing. Safe when the hub client reports from several threads.
class TenPointProgress {
public:
    std::optional<int> report(std::int64_t done, std::int64_t total);

private:
    std::atomic<int> _last{-1};
};

// How the pieces of one enhancement fared: how many the text had, how many went to the model (a
// piece without words never does) and how many replies the word guard accepted; the tokens the
// model wrote for them and how many replies were ended before their limit (as the model reports).
struct PieceTally {
    int pieces = 0;
    int sent = 0;
    int accepted = 0;
    int generated_tokens = 0;
    int stopped_early = 0;
};

// How long a piece's reply may run. A reply may change only punctuation and capitalisation, so
// a correct one is about as long as the piece; one that rambles can stop at its limit, or as soon
// as the word guard's verdict on it is known.
struct ReplyLimits {
    bool by_tokens = true;   // _reply_tokens of the piece's tokens, else its code points plus
                             // EXTRA_REPLY_TOKENS (the loose limit, for the benchmark's comparison)
    bool stop_early = true;  // end a reply once it is settled or hopeless (_reply_course)
};

// The tokens a reply to a piece of `piece_tokens` tokens may have: the piece's own and room for a
// mark after every few words and for a capital that splits a word into more tokens.
int _reply_tokens(int piece_tokens);

// The pass on a loaded model: each piece of `text` through the model with the same system message
// (so the prompt's prefix stays in the model's context from piece to piece) and through the word
// guard on its own; a piece whose reply is refused keeps its own text. The caller holds
// _model_lock. EnhancerError with the model's own message when a completion fails.
QString _enhance_in_pieces(LanguageModel& llm, const QString& system, const QString& text,
                           PieceTally* tally = nullptr, const ReplyLimits& limits = {});

class LocalEnhancer {
public:
    explicit LocalEnhancer(const std::optional<QString>& key = std::nullopt);

    // (ready, message) without loading anything: the file must be downloaded and the runtime
    // able to come up.
    std::pair<bool, QString> available() const;

    // Loads the model now, process-wide; returns at once when it is already the one held.
    void load();

    // The text with punctuation and capitalisation fixed, piece by piece; a piece whose reply does
    // not keep its words stays as it was. EnhancerError when the model is missing, cannot load or
    // fails to run. `tally`, when given, says how the pieces fared.
    QString enhance(const QString& text, const std::optional<QString>& style_note = std::nullopt,
                    PieceTally* tally = nullptr);

    ModelSpec spec;
};

// Fetches the model `key` when it is not downloaded yet and loads it, so that the first enhanced
// dictation does not wait for it. Says what it does through `info` (nothing when the model is
// cached and loads) and the download's ten-point progress through `progress`. Never throws.
void prewarm(const QString& key, const std::function<void(const QString&)>& info,
             const std::function<void(const QString&)>& progress);

// The enhancement pass as the dictation controller runs it, driven by ai_format, ai_model and
// ai_instructions.
QString enhance_with_config(const QString& text, Config& config);

// For the headless self-test: brings the runtime up (EnhancerError "Local LLM runtime
// unavailable: {exc}" when it cannot) and, only when the default model is downloaded, enhances
// the self-test's sample sentence. Returns the enhancement result, or nothing when the model is
// not on disk. Never downloads.
std::optional<QString> selftest_enhancement();

inline constexpr const char* SELFTEST_SAMPLE = "so i think this works";

}  // namespace talvoro::enhancer
