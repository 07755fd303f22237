#pragma once
// Inside the enhancer: the one language model held for the whole process, how it is loaded by
// llama.cpp, and the chat completion. Not for other modules; tests use it to reach the steps that
// a real GPU or a crafted GGUF would otherwise be needed for.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct llama_model;

namespace talvoro::enhancer {

inline constexpr int CONTEXT_TOKENS = 2048;
inline constexpr int ALL_GPU_LAYERS = -1;
inline constexpr int NO_GPU_LAYERS = 0;
// Room for the punctuation a reply adds on top of the input's own length in code points: the
// loose limit of a whole text in one reply (the benchmarks' comparison).
inline constexpr int EXTRA_REPLY_TOKENS = 64;

// Asked after each token of a reply with the reply so far and how many tokens it may still have;
// true ends the reply there.
using ReplyWatch = std::function<bool(const QString& reply, int tokens_left)>;

// What the last completion cost, for the benchmark.
struct CompletionStats {
    int prompt_tokens = 0;  // read for this completion
    int reused_tokens = 0;  // kept from the previous one: the fixed prefix, or nothing
    int prefix_tokens = 0;  // the prompt's fixed prefix, kept or read
    int generated_tokens = 0;
    bool stopped_early = false;  // a watch ended the reply before its limit or the model's end
    double prompt_ms = 0;
    double generation_ms = 0;
    // With trace_logits on: a hash of every logit the reply's tokens were chosen from, bit for bit.
    std::uint64_t logits_hash = 0;
};

// A loaded model that runs chat completions.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // The assistant's reply to one system and one user message, rendered with the model's own
    // chat template, decoded greedily, at most `max_tokens` tokens. Throws std::runtime_error.
    virtual QString complete(const QString& system, const QString& user, int max_tokens) = 0;
    // The same, asking `watch` after each token whether the reply ends there. A model that writes
    // its reply in one go asks nothing.
    virtual QString complete_watched(const QString& system, const QString& user, int max_tokens,
                                     const ReplyWatch& watch);
    // The tokens `text` takes as the user's text of a prompt. A model without a tokenizer of its
    // own counts code points.
    virtual int count_tokens(const QString& text) const;
    virtual CompletionStats last_stats() const { return {}; }
    // Drops the prompt prefix the model keeps between completions, so that the next one reads
    // its whole prompt: the uncached case, for the benchmark and the tests.
    virtual void forget_prompt_prefix() {}
    // Makes the next completions hash their logits into last_stats().logits_hash, for the tests.
    virtual void trace_logits(bool) {}
    // The model's name and kind, for the benchmark.
    virtual std::string describe() const { return {}; }
};

// How models come into memory: bringing the runtime up, and one load attempt with a number of
// GPU layers and threads. Both throw std::runtime_error with a readable message.
struct ModelRuntime {
    std::function<void()> bring_up;
    std::function<std::unique_ptr<LanguageModel>(const QString& path, int gpu_layers, int threads)> load;
};

// llama.cpp itself.
const ModelRuntime& llama_runtime();

// Initialises the llama.cpp backend once and silences its diagnostics. Throws when no compute
// device is available.
void _bring_up_runtime();

// Serialises every model load and every completion, process-wide. Not re-entrant.
std::mutex& _model_lock();

// The held model for `path`, loading it with `runtime` when another one (or none) is held. The
// caller holds _model_lock. A failed load leaves the previous model held.
LanguageModel& _load_path(const QString& path, const ModelRuntime& runtime);

// The GGUF path of the model held in memory, if any. Waits while a load or completion runs.
std::optional<QString> loaded_model_path();

// Thread count for the model: half the logical processors (4 when unknown, passed as 0), at
// least 2.
int _thread_count(unsigned logical_processors);

// The prompt text for the two messages, with the template the model carries and the assistant's
// turn opened. Throws when the model has no template or llama.cpp cannot apply it.
std::string _render_chat(const llama_model* model, const std::string& system, const std::string& user);

// The tokens of `text`. add_special adds the vocabulary's start and end tokens where it wants
// them; parse_special reads control-token text (such as a template's turn markers) as those tokens.
std::vector<std::int32_t> _tokenize(const llama_model* model, const std::string& text, bool add_special,
                                    bool parse_special);

// The tokens of one chat prompt. The first `fixed` are the template's opening with the system
// message, the same for every user text: that prefix is what a model keeps between completions.
struct ChatTokens {
    std::vector<std::int32_t> tokens;
    std::size_t fixed = 0;
};

// The chat prompt for one system message, split where the user's text goes. The split is found
// once, by rendering two one-letter texts: what they share at the start is the prefix, what they
// share at the end the template's closing. A template without that shape has no fixed prefix.
class ChatPrompt {
public:
    // Throws like _render_chat.
    ChatPrompt(const llama_model* model, std::string system);

    const std::string& system() const { return _system; }

    // The prompt's tokens for `user`. The text between the prefix and the closing is tokenized
    // as plain text: markup in a dictation never becomes one of the template's control tokens.
    ChatTokens tokens(const std::string& user) const;

private:
    const llama_model* _model;
    std::string _system;
    bool _split = false;
    std::string _head, _tail;  // the text around the user's, when _split
    std::vector<std::int32_t> _head_tokens, _tail_tokens;
};

// A model's vocabulary and metadata only, for looking at its chat template.
struct VocabModelDeleter {
    void operator()(llama_model* model) const;
};
std::unique_ptr<llama_model, VocabModelDeleter> _load_vocab_only(const QString& path);

}  // namespace talvoro::enhancer
