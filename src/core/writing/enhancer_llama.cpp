// The language model on llama.cpp: runtime bring-up with silenced diagnostics, the GGUF load with
// its GPU-to-CPU retry, and greedy chat completion with the model's own chat template, which keeps
// the prompt's fixed prefix (template opening and system message) read once in the context.
#include "enhancer_llama.h"

#include "collaborators.h"
#include "engine_log_line.h"
#include "processor_cores.h"

#include <QList>
#include <ggml-backend.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace talvoro::enhancer {
namespace {

// ---- diagnostics ---------------------------------------------------------------------------
// llama.cpp reports why a load failed only through its log. The callback prints nothing; it keeps
// the first error line of the current thread's load so that the failure can carry it.
thread_local bool t_capturing = false;
thread_local EngineLogLine t_first_error{};

void quiet_log(ggml_log_level level, const char* text, void*)
{
    // A C callback: nothing may escape it.
    try {
        if (t_capturing && level == GGML_LOG_LEVEL_ERROR && t_first_error.empty() && text)
            t_first_error.set(text);
    } catch (...) {
    }
}

class ErrorCapture {
public:
    ErrorCapture()
    {
        t_first_error.clear();
        t_capturing = true;
    }
    ~ErrorCapture() { t_capturing = false; }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // The captured line without the reporting function's name and the newline, or `fallback`.
    std::string message(const std::string& fallback) const
    {
        std::string line = t_first_error.str();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        const auto colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 &&
            std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                        [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }))
            line.erase(0, colon + 2);
        return line.empty() ? fallback : line;
    }
};

// ---- handles -------------------------------------------------------------------------------
struct ModelFree {
    void operator()(llama_model* m) const { llama_model_free(m); }
};
struct ContextFree {
    void operator()(llama_context* c) const { llama_free(c); }
};
struct SamplerFree {
    void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
using ModelPtr = std::unique_ptr<llama_model, ModelFree>;
using ContextPtr = std::unique_ptr<llama_context, ContextFree>;
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerFree>;

// The length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence: a reply
// cut by the token limit may stop halfway through a character.
std::size_t complete_utf8_length(const std::string& bytes)
{
    std::size_t i = bytes.size();
    std::size_t continuation = 0;
    while (i > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    if (i == 0)
        return bytes.size();
    const auto lead = static_cast<unsigned char>(bytes[i - 1]);
    const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return continuation + 1 < needed ? i - 1 : bytes.size();
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text, bool add_special,
                                  bool parse_special)
{
    std::vector<llama_token> tokens(text.size() + 8);
    int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), add_special, parse_special);
    if (n < 0 && n != INT32_MIN) {
        tokens.resize(static_cast<std::size_t>(-n));
        n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), add_special, parse_special);
    }
    if (n < 0)
        throw std::runtime_error("the prompt cannot be tokenized");
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
}

void append_piece(const llama_vocab* vocab, llama_token token, std::string& out)
{
    char buf[256];
    int32_t n = llama_token_to_piece(vocab, token, buf, sizeof buf, 0, false);
    if (n >= 0) {
        out.append(buf, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(-n), '\0');
    n = llama_token_to_piece(vocab, token, big.data(), static_cast<int32_t>(big.size()), 0, false);
    if (n < 0)
        throw std::runtime_error("a generated token cannot be turned into text");
    out.append(big.data(), static_cast<std::size_t>(n));
}

std::string meta_string(const llama_model* model, const char* key)
{
    char buf[256];
    const int32_t n = llama_model_meta_val_str(model, key, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

class LlamaModel : public LanguageModel {
public:
    LlamaModel(ModelPtr model, ContextPtr ctx) : _model(std::move(model)), _ctx(std::move(ctx)) {}

    QString complete(const QString& system, const QString& user, int max_tokens) override
    {
        return complete_watched(system, user, max_tokens, {});
    }

    QString complete_watched(const QString& system, const QString& user, int max_tokens,
                             const ReplyWatch& watch) override
    {
        const llama_vocab* vocab = llama_model_get_vocab(_model.get());
        const std::string system_text = system.toStdString();
        // A new system message (another style note) has another prefix; the one kept in the
        // context then no longer matches and is read anew below.
        if (!_prompt || _prompt->system() != system_text)
            _prompt.emplace(_model.get(), system_text);
        ChatTokens chat = _prompt->tokens(user.toStdString());
        std::vector<llama_token>& tokens = chat.tokens;
        const int n_ctx = static_cast<int>(llama_n_ctx(_ctx.get()));
        const int n_prompt = static_cast<int>(tokens.size());
        if (n_prompt == 0)
            throw std::runtime_error("the chat template gave an empty prompt");
        if (n_prompt >= n_ctx)
            throw std::runtime_error("the text is too long for the model's context of " + std::to_string(n_ctx) +
                                     " tokens");
        // The reply may not run past the context either.
        const int budget = std::min(max_tokens, n_ctx - n_prompt);
        // The prompt's last token must be read for the reply's first one.
        const std::size_t fixed = chat.fixed < tokens.size() ? chat.fixed : 0;

        SamplerPtr sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
        if (!sampler)
            throw std::runtime_error("the sampler cannot be created");
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

        // The prompt is read in two parts, the fixed prefix and then the rest, whether the prefix
        // is kept from the last completion or not. What llama.cpp computes for a token depends, in
        // the last bits, on where the prompt is cut into batches, so only this way does a kept
        // prefix hold exactly what reading it anew would, and a reply never depends on what ran
        // before it.
        const bool kept = fixed > 0 && _keep_only_prefix(tokens, fixed);
        if (!kept)
            _forget();
        ErrorCapture capture;
        _stats = {};
        _stats.prefix_tokens = static_cast<int>(fixed);
        _stats.reused_tokens = kept ? static_cast<int>(fixed) : 0;
        _stats.prompt_tokens = n_prompt - _stats.reused_tokens;
        const auto t0 = Clock::now();
        if (!kept && fixed > 0) {
            _decode(tokens.data(), static_cast<int>(fixed), capture, "the model failed to read the prompt");
            _prefix.assign(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(fixed));
        }
        _decode(tokens.data() + fixed, n_prompt - static_cast<int>(fixed), capture,
                "the model failed to read the prompt");
        const auto t1 = Clock::now();
        std::string reply;
        for (int generated = 0; generated < budget; ++generated) {
            if (_trace_logits)
                _hash_logits();
            llama_token token = llama_sampler_sample(sampler.get(), _ctx.get(), -1);
            if (llama_vocab_is_eog(vocab, token))
                break;
            append_piece(vocab, token, reply);
            ++_stats.generated_tokens;
            if (generated + 1 == budget)
                break;
            if (watch && watch(QString::fromUtf8(reply.data(), static_cast<qsizetype>(complete_utf8_length(reply))),
                               budget - generated - 1)) {
                _stats.stopped_early = true;
                break;
            }
            _decode(&token, 1, capture, "the model failed while writing its reply");
        }
        _stats.prompt_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        _stats.generation_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
        reply.resize(complete_utf8_length(reply));
        return QString::fromStdString(reply);
    }

    CompletionStats last_stats() const override { return _stats; }

    int count_tokens(const QString& text) const override
    {
        return static_cast<int>(tokenize(llama_model_get_vocab(_model.get()), text.toStdString(), false, false).size());
    }

    void forget_prompt_prefix() override { _forget(); }

    void trace_logits(bool on) override { _trace_logits = on; }

    std::string describe() const override
    {
        char desc[256];
        const int32_t n = llama_model_desc(_model.get(), desc, sizeof desc);
        const std::string kind = n < 0 ? std::string() : std::string(desc);
        const std::string name = meta_string(_model.get(), "general.name");
        return name.empty() ? kind : name + " (" + kind + ")";
    }

private:
    using Clock = std::chrono::steady_clock;

    // When the context holds exactly the first `fixed` of `tokens` as its prefix, drops what came
    // after it (the last text and reply) and says so; otherwise leaves everything to be cleared.
    bool _keep_only_prefix(const std::vector<llama_token>& tokens, std::size_t fixed)
    {
        if (_prefix.size() != fixed || !std::equal(_prefix.begin(), _prefix.end(), tokens.begin()))
            return false;
        // Some model kinds cannot drop part of a sequence; they read the whole prompt every time.
        return llama_memory_seq_rm(llama_get_memory(_ctx.get()), 0, static_cast<llama_pos>(fixed), -1);
    }

    // FNV-1a over the bits of the last position's logits.
    void _hash_logits()
    {
        const float* logits = llama_get_logits_ith(_ctx.get(), -1);
        const int n = llama_vocab_n_tokens(llama_model_get_vocab(_model.get()));
        std::uint64_t h = _stats.logits_hash ? _stats.logits_hash : 14695981039346656037ull;
        for (int i = 0; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &logits[i], sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
        _stats.logits_hash = h;
    }

    void _forget()
    {
        llama_memory_clear(llama_get_memory(_ctx.get()), true);
        _prefix.clear();
    }

    void _decode(llama_token* tokens, int n, const ErrorCapture& capture, const char* what)
    {
        if (llama_decode(_ctx.get(), llama_batch_get_one(tokens, n)) != 0) {
            // What the context holds after a failed decode is unknown: start afresh next time.
            _forget();
            throw std::runtime_error(capture.message(what));
        }
    }

    ModelPtr _model;
    ContextPtr _ctx;
    std::optional<ChatPrompt> _prompt;  // the split of the last system message's prompt
    std::vector<llama_token> _prefix;   // the prefix whose keys and values the context holds
    CompletionStats _stats;
    bool _trace_logits = false;
};

std::unique_ptr<LanguageModel> load_llama(const QString& path, int gpu_layers, int threads)
{
    ErrorCapture capture;
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = gpu_layers;  // negative: every layer
    const std::string file = path.toStdString();
    ModelPtr model(llama_model_load_from_file(file.c_str(), mp));
    if (!model)
        throw std::runtime_error(capture.message("cannot load " + file));

    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = CONTEXT_TOKENS;
    cp.n_batch = CONTEXT_TOKENS;  // a whole prompt goes in one call
    cp.n_threads = threads;
    cp.n_threads_batch = threads;
    cp.no_perf = true;
    ContextPtr ctx(llama_init_from_model(model.get(), cp));
    if (!ctx)
        throw std::runtime_error(capture.message("cannot create a context for " + file));
    return std::make_unique<LlamaModel>(std::move(model), std::move(ctx));
}

struct Held {
    std::optional<QString> path;
    std::unique_ptr<LanguageModel> llm;
};

// The model stays in memory for the rest of the process; it is never destroyed at exit, when
// the engines' own static state may already be gone.
Held& held()
{
    static Held* state = new Held;
    return *state;
}

}  // namespace

QString LanguageModel::complete_watched(const QString& system, const QString& user, int max_tokens,
                                        const ReplyWatch&)
{
    return complete(system, user, max_tokens);
}

int LanguageModel::count_tokens(const QString& text) const
{
    return static_cast<int>(text.toUcs4().size());
}

void _bring_up_runtime()
{
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(quiet_log, nullptr);
        llama_backend_init();
    });
    if (ggml_backend_dev_count() == 0)
        throw std::runtime_error("no compute device is available to llama.cpp");
}

const ModelRuntime& llama_runtime()
{
    static const ModelRuntime runtime{_bring_up_runtime, load_llama};
    return runtime;
}

std::mutex& _model_lock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

int _thread_count(unsigned logical_processors)
{
    const int n = logical_processors == 0 ? 4 : static_cast<int>(logical_processors);
    return std::max(2, n / 2);
}

LanguageModel& _load_path(const QString& path, const ModelRuntime& runtime)
{
    Held& state = held();
    if (state.llm && state.path == path)
        return *state.llm;
    try {
        runtime.bring_up();
    } catch (const std::exception& e) {
        throw EnhancerError(std::string("Local LLM runtime unavailable: ") + e.what(), std::current_exception());
    }
    const int threads = _thread_count(static_cast<unsigned>(usable_processors()));
    std::unique_ptr<LanguageModel> fresh;
    try {
        fresh = runtime.load(path, ALL_GPU_LAYERS, threads);
    } catch (const std::exception&) {
        // Whatever kept the model off the GPU, the CPU may still take it; the first failure is
        // not worth a word.
    }
    if (!fresh) {
        try {
            fresh = runtime.load(path, NO_GPU_LAYERS, threads);
        } catch (const std::exception& e) {
            throw EnhancerError(std::string("Failed to load model: ") + e.what(), std::current_exception());
        }
        if (!fresh)
            throw EnhancerError("Failed to load model: " + path.toStdString());
    }
    // Only now is the previous model released, so a failed load never leaves the process without one.
    state.llm = std::move(fresh);
    state.path = path;
    return *state.llm;
}

std::optional<QString> loaded_model_path()
{
    std::lock_guard lock(_model_lock());
    const Held& state = held();
    return state.llm ? state.path : std::nullopt;
}

std::string _render_chat(const llama_model* model, const std::string& system, const std::string& user)
{
    const char* tmpl = llama_model_chat_template(model, nullptr);
    if (!tmpl || !*tmpl)
        throw std::runtime_error("the model carries no chat template");
    const llama_chat_message messages[] = {{"system", system.c_str()}, {"user", user.c_str()}};
    std::vector<char> buf(2 * (system.size() + user.size()) + 512);
    int32_t n = llama_chat_apply_template(tmpl, messages, 2, true, buf.data(), static_cast<int32_t>(buf.size()));
    if (n > static_cast<int32_t>(buf.size())) {
        buf.resize(static_cast<std::size_t>(n));
        n = llama_chat_apply_template(tmpl, messages, 2, true, buf.data(), static_cast<int32_t>(buf.size()));
    }
    if (n < 0)
        throw std::runtime_error("the model's chat template is not one llama.cpp can apply");
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::vector<std::int32_t> _tokenize(const llama_model* model, const std::string& text, bool add_special,
                                    bool parse_special)
{
    return tokenize(llama_model_get_vocab(model), text, add_special, parse_special);
}

ChatPrompt::ChatPrompt(const llama_model* model, std::string system) : _model(model), _system(std::move(system))
{
    const std::string a = _render_chat(model, _system, "a");
    const std::string b = _render_chat(model, _system, "b");
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    // Only a template that writes each probe as prefix, letter, closing has that shape.
    if (a.size() != head + 1 + tail || b.size() != head + 1 + tail)
        return;
    _split = true;
    _head = a.substr(0, head);
    _tail = a.substr(a.size() - tail);
    // The vocabulary's own start and end tokens, where it wants them, as tokenizing the whole
    // prompt with them would place them.
    const llama_vocab* vocab = llama_model_get_vocab(model);
    if (llama_vocab_get_add_bos(vocab))
        _head_tokens.push_back(llama_vocab_bos(vocab));
    const auto head_tokens = tokenize(vocab, _head, false, true);
    _head_tokens.insert(_head_tokens.end(), head_tokens.begin(), head_tokens.end());
    _tail_tokens = tokenize(vocab, _tail, false, true);
    if (llama_vocab_get_add_eos(vocab))
        _tail_tokens.push_back(llama_vocab_eos(vocab));
}

ChatTokens ChatPrompt::tokens(const std::string& user) const
{
    const llama_vocab* vocab = llama_model_get_vocab(_model);
    const std::string prompt = _render_chat(_model, _system, user);
    if (_split && prompt.size() >= _head.size() + _tail.size() && prompt.starts_with(_head) &&
        prompt.ends_with(_tail)) {
        ChatTokens out{_head_tokens, _head_tokens.size()};
        const auto text =
            tokenize(vocab, prompt.substr(_head.size(), prompt.size() - _head.size() - _tail.size()), false, false);
        out.tokens.insert(out.tokens.end(), text.begin(), text.end());
        out.tokens.insert(out.tokens.end(), _tail_tokens.begin(), _tail_tokens.end());
        return out;
    }
    // add_special lets the vocabulary add its start token where it wants one; the templates that
    // llama.cpp applies never write it themselves.
    return {tokenize(vocab, prompt, true, true), 0};
}

void VocabModelDeleter::operator()(llama_model* model) const
{
    llama_model_free(model);
}

std::unique_ptr<llama_model, VocabModelDeleter> _load_vocab_only(const QString& path)
{
    _bring_up_runtime();
    ErrorCapture capture;
    llama_model_params mp = llama_model_default_params();
    mp.vocab_only = true;
    const std::string file = path.toStdString();
    std::unique_ptr<llama_model, VocabModelDeleter> model(llama_model_load_from_file(file.c_str(), mp));
    if (!model)
        throw std::runtime_error(capture.message("cannot load " + file));
    return model;
}

}  // namespace talvoro::enhancer
