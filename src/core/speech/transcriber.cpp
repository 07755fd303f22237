#include "transcriber.h"

#include "console.h"
#include "crash_log.h"
#include "engine_log_line.h"
#include "model_file_loader.h"
#include "processor_cores.h"
#include "whisper_file.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ggml-backend.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <whisper.h>

namespace talvoro {

[[noreturn]] void _fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

namespace {

[[noreturn]] void fail(const QString& message)
{
    _fail(message);
}

// ---- quiet engine logging -------------------------------------------------------------------

thread_local EngineLogLine t_last_error{};

void quiet_log(ggml_log_level level, const char* text, void*) noexcept
{
    try {
        if (level == GGML_LOG_LEVEL_ERROR && text) {
            t_last_error.set(text);
        }
    } catch (...) {
    }
}

}  // namespace

QString _engine_error(const QString& fallback)
{
    if (t_last_error.empty())
        return fallback;
    return QStringLiteral("%1 (%2)").arg(fallback, QString::fromStdString(t_last_error.str()));
}

void _forget_engine_error()
{
    t_last_error.clear();
}

namespace {

QString engine_error(const QString& fallback)
{
    return _engine_error(fallback);
}

}  // namespace

int _default_threads()
{
    // One decode of a 5.9 s part of small.en (8-bit, beam 5, bench/decode_cost_bench) took 1082,
    // 562, 465 and 384 ms on 2, 4, 6 and 8 cores of their own: more threads keep paying to 8.
    // Hardware threads of one core share its arithmetic units, so cores are counted, not them.
    return std::clamp(usable_cores(), 1, MAX_SPEECH_THREADS);
}

// ---- device resolution ----------------------------------------------------------------------

bool cuda_available()
{
    try {
        for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
            ggml_backend_dev_t dev = ggml_backend_dev_get(i);
            if (ggml_backend_dev_type(dev) != GGML_BACKEND_DEVICE_TYPE_GPU)
                continue;
            ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
            if (reg && QLatin1String(ggml_backend_reg_name(reg)) == QLatin1String("CUDA"))
                return true;
        }
    } catch (...) {
    }
    return false;
}

bool is_known_language(const QString& language)
{
    quiet_engine_logs();  // the engine reports an unknown one as an error of its own
    const QByteArray code = language.toUtf8();
    return !code.isEmpty() && whisper_lang_id(code.constData()) >= 0;
}

std::pair<QString, QString> _resolve(const QString& device, const QString& compute_type)
{
    QString dev = device;
    if (dev == QLatin1String("auto"))
        dev = cuda_available() ? QStringLiteral("cuda") : QStringLiteral("cpu");
    QString compute = compute_type;
    if (compute == QLatin1String("auto"))
        compute = dev == QLatin1String("cuda") ? QStringLiteral("float16") : QStringLiteral("int8");
    return {dev, compute};
}

void quiet_engine_logs()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(quiet_log, nullptr); });
}

QString _clean(const QString& text)
{
    return text.split(QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption),
                      Qt::SkipEmptyParts)
        .join(QLatin1Char(' '));
}

// ---- transcription --------------------------------------------------------------------------

namespace {

struct Decoded {
    QString text;
    int tokens = 0;
    double avg_logprob = 0;    // of the text tokens
    float no_speech_prob = 0;  // at the start of the transcript, as the model was trained to say it
    bool looped = false;       // the engine's own signs of a loop: its token limit, repeated time spans
    DecoderWork work;          // what the decoder did to get there
    std::vector<DecodedToken> first_window;  // the output's tokens in its first window (when asked for)
};

// The engine has our field for a known start of the output (see known_start.h).
template <class Params>
constexpr bool takes_prefix = requires(Params p) { p.prefix_tokens; };

// `p` starts its output with `start` (its storage kept by the caller), where the engine can.
void force_start(whisper_full_params& p, const std::vector<whisper_token_data>& start)
{
    if constexpr (takes_prefix<whisper_full_params>) {
        p.prefix_tokens = start.empty() ? nullptr : start.data();
        p.prefix_n_tokens = static_cast<int>(start.size());
    }
}

std::vector<whisper_token_data> as_engine_tokens(const std::vector<DecodedToken>& tokens)
{
    std::vector<whisper_token_data> out;
    out.reserve(tokens.size());
    for (const DecodedToken& t : tokens) {
        whisper_token_data d{};
        d.id = t.id;
        d.tid = t.id;
        d.p = t.p;
        d.plog = t.plog;
        d.pt = t.pt;
        d.ptsum = t.ptsum;
        d.t0 = d.t1 = d.t_dtw = -1;
        out.push_back(d);
    }
    return out;
}

// The output of a decode as the engine made it in its first window. The engine's segments leave
// out the timestamp that begins each segment but the first; it is put back from the segment's
// start. A later window's timestamps count from that window's start again: they end the list.
std::vector<DecodedToken> first_window_tokens(const LoadedModel& model, whisper_state* state)
{
    std::vector<DecodedToken> out;
    const whisper_token beg = whisper_token_beg(model.ctx);
    const whisper_token last_ts = beg + 1500;  // 30 s in steps of 20 ms
    whisper_token latest = beg;
    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
        const int tokens = whisper_full_n_tokens_from_state(state, i);
        if (i > 0) {
            const std::int64_t t0 = whisper_full_get_segment_t0_from_state(state, i);  // in 10 ms
            const whisper_token begin = beg + static_cast<whisper_token>(t0 / 2);
            if (begin < latest || begin > last_ts)
                return out;
            out.push_back({begin, 1, 0, 1, 1});
            latest = begin;
        }
        for (int k = 0; k < tokens; ++k) {
            const whisper_token_data d = whisper_full_get_token_data_from_state(state, i, k);
            if (d.id >= beg) {
                if (d.id < latest || d.id > last_ts)
                    return out;
                latest = d.id;
            }
            out.push_back({d.id, d.p, d.plog, d.pt, d.ptsum});
        }
    }
    return out;
}

// The probability of the no-speech token right after the start-of-transcript token, on the audio
// the state has just encoded. (The engine's own figure is taken after the task tokens, where the
// model never learnt to say it, and is near zero for any audio.)
float no_speech_probability(const LoadedModel& model, whisper_state* state, int n_threads)
{
    const whisper_token sot = whisper_token_sot(model.ctx);
    if (whisper_decode_with_state(model.ctx, state, &sot, 1, 0, n_threads) != 0)
        return 0;
    const float* logits = whisper_get_logits_from_state(state);
    const int n_vocab = whisper_n_vocab(model.ctx);
    const whisper_token nosp = whisper_token_nosp(model.ctx);
    if (!logits || nosp < 0 || nosp >= n_vocab)
        return 0;
    const float top = *std::max_element(logits, logits + n_vocab);
    double sum = 0;
    for (int i = 0; i < n_vocab; ++i)
        sum += std::exp(static_cast<double>(logits[i] - top));
    return static_cast<float>(std::exp(static_cast<double>(logits[nosp] - top)) / sum);
}

bool count_encodes(whisper_context*, whisper_state*, void* counter) noexcept
{
    ++*static_cast<int*>(counter);
    return true;
}

// What a decode may write and what it did: the engine filters each decoder's logits once per
// step, and a decoder with no token yet is at an attempt's first step.
struct DecoderBudget {
    int max_tokens = 0;
    whisper_token eot = 0;
    DecoderWork work;
};

// A decoder that has written more than the audio can hold is in a loop: it is made to end there.
// The engine fails such a decoder only at half its text context, and in a beam search the others
// wait for it (a long hint made one beam of 4 s of speech loop to that end: 252 steps instead
// of 40). Ended so, a decoder without a timestamp yet fails as at the engine's limit; one with
// timestamps keeps its text up to the last of them.
void end_overlong_decoders(whisper_context* ctx, whisper_state*, const whisper_token_data*, int n_tokens, float* logits,
                           void* budget) noexcept
{
    auto& b = *static_cast<DecoderBudget*>(budget);
    ++b.work.steps;
    if (n_tokens == 0)
        ++b.work.attempts;
    if (b.max_tokens <= 0 || n_tokens < b.max_tokens)
        return;
    const int n_vocab = whisper_n_vocab(ctx);
    for (int i = 0; i < n_vocab; ++i)
        if (i != b.eot)
            logits[i] = -INFINITY;
}

// A state that goes back to its model when done, or one made and freed here (`on_the_spot`).
struct StateHandover {
    const LoadedModel* model;
    bool on_the_spot;
    void operator()(whisper_state* s) const
    {
        if (on_the_spot)
            whisper_free_state(s);
        else
            model->retire_state(s);
    }
};

Decoded decode(const LoadedModel& model, const AudioBuffer& input, whisper_full_params p, bool judge_speech = false,
               bool* ready_state = nullptr, bool on_the_spot = false, bool keep_tokens = false)
{
    int encodes = 0;
    p.encoder_begin_callback = count_encodes;
    p.encoder_begin_callback_user_data = &encodes;
    DecoderBudget budget{_decoder_token_cap(input.size()), whisper_token_eot(model.ctx), {}};
    p.logits_filter_callback = end_overlong_decoders;
    p.logits_filter_callback_user_data = &budget;
    t_last_error.clear();
    std::unique_ptr<whisper_state, StateHandover> state(
        on_the_spot ? whisper_init_state(model.ctx) : model.take_state(ready_state), StateHandover{&model, on_the_spot});
    if (!state)
        fail(engine_error(QStringLiteral("cannot prepare a transcription (out of memory?)")));
    const int rc = whisper_full_with_state(model.ctx, state.get(), p, input.data(), static_cast<int>(input.size()));
    if (rc != 0)
        fail(engine_error(QStringLiteral("transcription failed (code %1)").arg(rc)));

    Decoded out;
    out.work = budget.work;
    out.work.windows = encodes;
    QString joined;
    const whisper_token eot = whisper_token_eot(model.ctx);
    const int n = whisper_full_n_segments_from_state(state.get());
    double logprobs = 0;
    // The decoder stops a segment a few tokens short of half its text context.
    const int token_limit = whisper_model_n_text_ctx(model.ctx) / 2 - 8;
    int repeated_spans = 0;
    for (int i = 0; i < n; ++i) {
        joined += QString::fromUtf8(whisper_full_get_segment_text_from_state(state.get(), i));
        const int tokens = whisper_full_n_tokens_from_state(state.get(), i);
        const std::int64_t t0 = whisper_full_get_segment_t0_from_state(state.get(), i);
        const std::int64_t t1 = whisper_full_get_segment_t1_from_state(state.get(), i);
        if (t1 <= t0 || (i > 0 && t0 == whisper_full_get_segment_t0_from_state(state.get(), i - 1) &&
                         t1 == whisper_full_get_segment_t1_from_state(state.get(), i - 1)))
            ++repeated_spans;
        if (tokens >= token_limit)
            out.looped = true;
        for (int k = 0; k < tokens; ++k) {
            const whisper_token_data d = whisper_full_get_token_data_from_state(state.get(), i, k);
            if (d.id < eot) {
                ++out.tokens;
                logprobs += d.plog;
            }
        }
    }
    out.looped = out.looped || repeated_spans >= 2;
    out.text = _clean(joined);
    out.avg_logprob = out.tokens > 0 ? logprobs / out.tokens : 0;
    // One more decoder step on what the state holds encoded: the whole recording when the engine
    // encoded one window only (a recording of up to 30 s that it did not have to go on with).
    if (judge_speech && out.tokens > 0 && encodes == 1)
        out.no_speech_prob = no_speech_probability(model, state.get(), p.n_threads);
    if (keep_tokens)
        out.first_window = first_window_tokens(model, state.get());
    return out;
}

}  // namespace

// The engine's filter with no padding of its own: the stretches as detected, padded here.
QString transcribe_with(const LoadedModel& model, const AudioBuffer& audio, const std::optional<QString>& language,
                        const std::optional<QString>& vad_path, const QString& initial_prompt, int n_threads,
                        const TranscribeTuning& tuning)
{
    TranscriptionTrace ignored;
    TranscriptionTrace& trace = tuning.trace ? *tuning.trace : ignored;
    trace = {};
    if (audio.empty())
        return {};
    if (audio.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        fail(QStringLiteral("the recording is too long to transcribe"));
    DecoderInput in = _decoder_input(audio, vad_path, tuning, _breath_part_seconds(model));
    trace.too_quiet = in.too_quiet;
    trace.no_speech = in.no_speech;
    if (in.parts.empty())
        return {};
    // Each part is decoded on its own, or its text taken from the work made ahead for exactly
    // its samples; the text is the parts' texts in order, each once. Parts that shared samples
    // would deliver their words twice: a failed transcription is better than such a text.
    if (in.spans.size() != in.parts.size() || !_parts_apart(in.spans))
        fail(QStringLiteral("the speech was cut into parts that overlap"));
    std::vector<std::optional<int>> windows;
    for (std::size_t i = 0; i < in.parts.size(); ++i)
        windows.push_back(_part_window(model, i + 1 == in.parts.size(), tuning));
    if (tuning.parts_found)
        tuning.parts_found(in.parts, windows);
    QStringList texts;
    int ahead = 0;
    for (std::size_t i = 0; i < in.parts.size(); ++i) {
        const AudioBuffer& part = in.parts[i];
        const std::optional<int> window = windows[i];
        std::optional<QString> text = tuning.made_ahead ? tuning.made_ahead(part, window) : std::nullopt;
        if (text) {
            ++ahead;
        } else {
            TranscriptionTrace one;
            TranscribeTuning decoding = tuning;
            decoding.trace = &one;
            decoding.window = window;
            decoding.speech_found = vad_path.has_value();
            std::vector<DecodedToken> start;
            if (i + 1 == in.parts.size() && tuning.last_part_start) {
                start = tuning.last_part_start(part);
                decoding.known_start = &start;
            }
            text = transcribe_speech(model, part, language, initial_prompt, n_threads, decoding);
            trace.add(one);
        }
        if (!text->isEmpty())
            texts << *text;
    }
    trace.parts = static_cast<int>(in.parts.size());
    trace.last_part_seconds = static_cast<double>(in.parts.back().size()) / SAMPLE_RATE;
    trace.parts_made_ahead = ahead;
    trace.made_ahead = ahead == trace.parts;
    return texts.join(QLatin1Char(' '));
}

std::optional<int> _part_window(const LoadedModel& model, bool last, const TranscribeTuning& tuning)
{
    if (tuning.window || last || whisper_model_n_audio_state(model.ctx) >= SHORT_WINDOW_MIN_WIDTH)
        return tuning.window;
    return 0;
}

double _breath_part_seconds(const LoadedModel& model)
{
    const int width = whisper_model_n_audio_state(model.ctx);
    return width >= SHORT_BREATH_PART_MIN_WIDTH ? SHORT_BREATH_PART_SECONDS
           : width >= SHORT_WINDOW_MIN_WIDTH    ? BREATH_PART_SECONDS
                                                : 0.0;
}

int _decoder_token_cap(std::size_t samples)
{
    const double seconds = std::min(static_cast<double>(samples) / SAMPLE_RATE, ENGINE_WINDOW_SECONDS);
    return DECODER_TOKENS_BASE + static_cast<int>(std::ceil(DECODER_TOKENS_PER_SECOND * seconds));
}

std::vector<int> _hint_tokens(const LoadedModel& model, const QString& hint)
{
    const int keep = std::min(whisper_n_text_ctx(model.ctx) / 2 - 1, HINT_MAX_TOKENS);
    if (keep <= 0)
        return {};
    // The engine's tokenizer costs time by the square of a word's length, and deep recursion:
    // only the hint's end is tokenized, from the first word that starts in it (a word cut in
    // two would be tokenized otherwise than whole).
    QString tail = hint.right(HINT_CHARS_PER_TOKEN * keep);
    if (tail.size() < hint.size()) {
        const qsizetype space = tail.indexOf(QRegularExpression(QStringLiteral("\\s")));
        tail = space >= 0 ? tail.mid(space) : QString();
    }
    const QByteArray text = tail.toUtf8();
    if (text.isEmpty())
        return {};
    std::vector<whisper_token> tokens(static_cast<std::size_t>(text.size()) + 1);
    int n = whisper_tokenize(model.ctx, text.constData(), tokens.data(), static_cast<int>(tokens.size()));
    if (n < 0) {
        tokens.resize(static_cast<std::size_t>(-n));
        n = whisper_tokenize(model.ctx, text.constData(), tokens.data(), static_cast<int>(tokens.size()));
    }
    tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (tokens.size() > static_cast<std::size_t>(keep)) {
        // The last whole words that fit: a word's first token starts with its space.
        auto first = tokens.end() - keep;
        while (first != tokens.end() && !QByteArray(whisper_token_to_str(model.ctx, *first)).startsWith(' '))
            ++first;
        tokens.erase(tokens.begin(), first);
    }
    return tokens;
}

QString transcribe_speech(const LoadedModel& model, const AudioBuffer& input, const std::optional<QString>& language,
                          const QString& initial_prompt, int n_threads, const TranscribeTuning& tuning)
{
    TranscriptionTrace ignored;
    TranscriptionTrace& trace = tuning.trace ? *tuning.trace : ignored;
    if (input.empty())
        return {};
    report_crashes_on_this_thread();  // the engine runs deep: a crash in it must still be reported
    if (n_threads <= 0)
        n_threads = _default_threads();
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        fail(QStringLiteral("the recording is too long to transcribe"));

    QByteArray lang;
    if (language && !language->isEmpty()) {
        lang = language->toUtf8();
        if (whisper_lang_id(lang.constData()) < 0)
            fail(QStringLiteral("unknown language code '%1'").arg(*language));
    } else if (!whisper_is_multilingual(model.ctx)) {
        lang = "en";  // an English-only model has nothing to detect
    }
    const std::vector<whisper_token> hint = model.hint_tokens(initial_prompt);

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    p.beam_search.beam_size = 5;
    p.n_threads = n_threads;
    p.no_context = true;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_special = false;
    p.print_timestamps = false;
    p.language = lang.isEmpty() ? "auto" : lang.constData();
    p.detect_language = false;
    p.initial_prompt = nullptr;  // given as tokens: bounded before the engine tokenizes anything
    p.prompt_tokens = hint.empty() ? nullptr : hint.data();
    p.prompt_n_tokens = static_cast<int>(hint.size());
    p.vad = false;  // filtered before: the engine's own filter works on the context's shared state
    if (tuning.abort) {
        p.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
        p.abort_callback_user_data = const_cast<std::atomic<bool>*>(tuning.abort);
    }
    if (tuning.guards) {
        // Low-entropy (repetitive) and low-probability decodes fall back to sampling sooner.
        p.entropy_thold = ENTROPY_THRESHOLD;
        p.logprob_thold = LOGPROB_THRESHOLD;
    }

    const double seconds = static_cast<double>(input.size()) / SAMPLE_RATE;
    const int full_ctx = whisper_model_n_audio_ctx(model.ctx);
    const std::vector<whisper_token_data> start =
        tuning.known_start && takes_prefix<whisper_full_params> ? as_engine_tokens(*tuning.known_start) : std::vector<whisper_token_data>{};
    // A known start holds the output to the words heard already, and a narrower window costs
    // no words then (KNOWN_START_WINDOW_FLOOR_SECONDS).
    const double floor = start.empty() ? tuning.window_floor : std::min(tuning.window_floor, KNOWN_START_WINDOW_FLOOR_SECONDS);
    int window = tuning.window ? *tuning.window : tuning.shrink_window ? _encoder_window(input.size(), full_ctx, floor) : 0;
    if (window < 0 || window >= full_ctx)
        window = 0;
    p.audio_ctx = window;
    trace.first_window = window;
    const bool keep_tokens = tuning.tokens != nullptr;
    force_start(p, start);
    trace.known_start_tokens = static_cast<int>(start.size());
    const auto run = [&](bool judge_speech, bool* ready_state) {
        Decoded d = decode(model, input, p, judge_speech, ready_state, !tuning.ready_state, keep_tokens);
        ++trace.decodes;
        trace.work.add(d.work);
        return d;
    };
    Decoded result = run(tuning.guards, &trace.ready_state);
    // A decode that is doubted is made again from nothing: the known start may be what misled it.
    force_start(p, {});
    if (window != 0 && _window_failed(result.text, result.tokens, seconds)) {
        trace.full_window_retry = true;
        p.audio_ctx = 0;
        result = run(tuning.guards, nullptr);
    }
    if (window != 0 && !trace.full_window_retry && _doubtful_lone_word(result.text, result.avg_logprob)) {
        // The shortened window mishears lone short words that the full one gets right; the full
        // window's words are kept unless it heard none.
        trace.full_window_retry = true;
        p.audio_ctx = 0;
        Decoded full = run(tuning.guards, nullptr);
        if (!_holds_no_words(full.text))
            result = std::move(full);
    }
    trace.no_speech_prob = result.no_speech_prob;
    trace.avg_logprob = result.avg_logprob;
    trace.text_tokens = result.tokens;

    if (tuning.guards && _holds_no_words(result.text))
        return {};
    if (tuning.guards)
        result.text = _without_marks(result.text);  // a sound mark beside words is no word said
    if (tuning.guards && _rated_without_speech(result.no_speech_prob, result.avg_logprob, tuning.speech_found)) {
        trace.no_speech_dropped = true;
        return {};
    }
    if (tuning.guards && _only_a_loop(result.text, result.tokens, seconds, result.looped)) {
        // Still a loop with the whole window: the decoder found nothing to say and says it
        // again and again.
        trace.loop_dropped = true;
        return {};
    }
    if (tuning.guards && !hint.empty() && _echoes_prompt(result.text, initial_prompt)) {
        // On silence and noise the decoder likes to read the hint back. Real speech that happens
        // to be words of the hint still gives text without it.
        p.prompt_tokens = nullptr;
        p.prompt_n_tokens = 0;
        p.audio_ctx = trace.full_window_retry ? 0 : window;
        const Decoded unhinted = run(false, nullptr);
        if (_holds_no_words(unhinted.text)) {
            trace.echo_dropped = true;
            return {};
        }
    }
    if (tuning.tokens)
        *tuning.tokens = std::move(result.first_window);
    return result.text;
}

}  // namespace talvoro
