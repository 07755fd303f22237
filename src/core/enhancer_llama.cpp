// The language model on llama.cpp: runtime bring-up with silenced diagnostics, the GGUF load with
// its GPU-to-CPU retry, and greedy chat completion with the model's own chat template.
#include "enhancer_llama.h"

#include <ggml-backend.h>
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace talvoro::enhancer {
namespace {

// ---- diagnostics ---------------------------------------------------------------------------
// llama.cpp reports why a load failed only through its log. The callback prints nothing; it keeps
// the first error line of the current thread's load so that the failure can carry it.
thread_local bool t_capturing = false;
thread_local std::string t_first_error;

void quiet_log(ggml_log_level level, const char* text, void*)
{
    // A C callback: nothing may escape it.
    try {
        if (t_capturing && level == GGML_LOG_LEVEL_ERROR && t_first_error.empty() && text)
            t_first_error = text;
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
        std::string line = t_first_error;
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

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text)
{
    // add_special lets the vocabulary add its BOS token where it wants one; the templates that
    // llama.cpp applies never write it themselves.
    std::vector<llama_token> tokens(text.size() + 8);
    int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true);
    if (n < 0 && n != INT32_MIN) {
        tokens.resize(static_cast<std::size_t>(-n));
        n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), true, true);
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

class LlamaModel : public LanguageModel {
public:
    LlamaModel(ModelPtr model, ContextPtr ctx) : _model(std::move(model)), _ctx(std::move(ctx)) {}

    QString complete(const QString& system, const QString& user, int max_tokens) override
    {
        const llama_vocab* vocab = llama_model_get_vocab(_model.get());
        const std::string prompt = _render_chat(_model.get(), system.toStdString(), user.toStdString());
        std::vector<llama_token> tokens = tokenize(vocab, prompt);
        const int n_ctx = static_cast<int>(llama_n_ctx(_ctx.get()));
        const int n_prompt = static_cast<int>(tokens.size());
        if (n_prompt == 0)
            throw std::runtime_error("the chat template gave an empty prompt");
        if (n_prompt >= n_ctx)
            throw std::runtime_error("the text is too long for the model's context of " + std::to_string(n_ctx) +
                                     " tokens");
        // The reply may not run past the context either.
        const int budget = std::min(max_tokens, n_ctx - n_prompt);

        SamplerPtr sampler(llama_sampler_chain_init(llama_sampler_chain_default_params()));
        if (!sampler)
            throw std::runtime_error("the sampler cannot be created");
        llama_sampler_chain_add(sampler.get(), llama_sampler_init_greedy());

        // The system prompt is the same for every dictation, so the context keeps what still
        // matches the new prompt and only the rest is read. The prompt is always read in blocks at
        // fixed positions and only whole blocks are kept: every block is then computed from the
        // same inputs whether it was kept or read anew, and a reply does not depend on what ran
        // before it.
        const std::size_t keep = _drop_all_but_common_blocks(tokens);
        ErrorCapture capture;
        _stats = {n_prompt - static_cast<int>(keep), static_cast<int>(keep), 0, 0, 0};
        const auto t0 = Clock::now();
        for (std::size_t at = keep; at < tokens.size(); at += PROMPT_BLOCK) {
            const int n = static_cast<int>(std::min(PROMPT_BLOCK, tokens.size() - at));
            _decode(tokens.data() + at, n, capture, "the model failed to read the prompt");
        }
        const auto t1 = Clock::now();
        std::string reply;
        for (int generated = 0; generated < budget; ++generated) {
            llama_token token = llama_sampler_sample(sampler.get(), _ctx.get(), -1);
            if (llama_vocab_is_eog(vocab, token))
                break;
            append_piece(vocab, token, reply);
            ++_stats.generated_tokens;
            if (generated + 1 == budget)
                break;
            _decode(&token, 1, capture, "the model failed while writing its reply");
        }
        _stats.prompt_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        _stats.generation_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
        reply.resize(complete_utf8_length(reply));
        return QString::fromStdString(reply);
    }

    CompletionStats last_stats() const override { return _stats; }

private:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t PROMPT_BLOCK = 64;

    // Keeps the whole blocks at the start of the context that equal the start of `tokens` (never
    // all of the prompt: its last token must be read for the reply's first one) and drops the
    // rest; returns how many tokens were kept.
    std::size_t _drop_all_but_common_blocks(const std::vector<llama_token>& tokens)
    {
        std::size_t same = 0;
        while (same < _in_context.size() && same < tokens.size() && _in_context[same] == tokens[same])
            ++same;
        std::size_t keep = same / PROMPT_BLOCK * PROMPT_BLOCK;
        if (keep >= tokens.size())
            keep -= PROMPT_BLOCK;
        llama_memory_t memory = llama_get_memory(_ctx.get());
        // Some model kinds cannot drop part of a sequence; they start from an empty context.
        if (!llama_memory_seq_rm(memory, 0, static_cast<llama_pos>(keep), -1)) {
            llama_memory_clear(memory, true);
            keep = 0;
        }
        _in_context.resize(keep);
        return keep;
    }

    void _decode(llama_token* tokens, int n, const ErrorCapture& capture, const char* what)
    {
        if (llama_decode(_ctx.get(), llama_batch_get_one(tokens, n)) != 0) {
            // What the context holds after a failed decode is unknown: start afresh next time.
            llama_memory_clear(llama_get_memory(_ctx.get()), true);
            _in_context.clear();
            throw std::runtime_error(capture.message(what));
        }
        _in_context.insert(_in_context.end(), tokens, tokens + n);
    }

    ModelPtr _model;
    ContextPtr _ctx;
    std::vector<llama_token> _in_context;  // the tokens whose keys and values the context holds
    CompletionStats _stats;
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
    const int threads = _thread_count(std::thread::hardware_concurrency());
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

LanguageModel& _load(const ModelSpec& spec)
{
    return _load_path(_gguf_path(spec, true), llama_runtime());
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
