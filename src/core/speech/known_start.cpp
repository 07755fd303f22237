#include "known_start.h"

#include <algorithm>
#include <whisper.h>

namespace talvoro {

namespace {

// Our build of the engine adds the field; a build without it decodes every token with the beam.
template <class Params>
constexpr bool has_prefix = requires(Params p) { p.prefix_tokens; };

bool is_text(whisper_context* ctx, const DecodedToken& t)
{
    return t.id < whisper_token_eot(ctx);
}

bool starts_word(whisper_context* ctx, const DecodedToken& t)
{
    const char* text = whisper_token_to_str(ctx, t.id);
    return text && text[0] == ' ';
}

}  // namespace

bool _can_force_start()
{
    return has_prefix<whisper_full_params>;
}

bool _drafts_pay(whisper_context* ctx)
{
    return ctx && whisper_model_n_audio_state(ctx) >= DRAFT_MIN_WIDTH;
}

std::vector<DecodedToken> _known_start(whisper_context* ctx, const Draft& draft, const AudioBuffer& part)
{
    if (!ctx || draft.tokens.empty() || draft.speech.size() <= DRAFT_UNSETTLED_SAMPLES || draft.speech.size() > part.size())
        return {};
    // The draft decoded the start of this part: the same samples up to where its input ended.
    const auto settled = static_cast<std::ptrdiff_t>(draft.speech.size() - DRAFT_UNSETTLED_SAMPLES);
    if (!std::equal(draft.speech.begin(), draft.speech.begin() + settled, part.begin()))
        return {};
    // The output starts at its first timestamp, as every decode with timestamps does.
    if (draft.tokens.front().id < whisper_token_beg(ctx))
        return {};
    std::vector<DecodedToken> tokens = draft.tokens;
    int dropped = 0;
    while (!tokens.empty() && (dropped < DRAFT_UNSURE_WORDS || !is_text(ctx, tokens.back()))) {
        if (is_text(ctx, tokens.back()) && starts_word(ctx, tokens.back()))
            ++dropped;
        tokens.pop_back();
    }
    // Nothing but the first timestamp is no start worth forcing.
    if (std::none_of(tokens.begin(), tokens.end(), [&](const DecodedToken& t) { return is_text(ctx, t); }))
        return {};
    return tokens;
}

}  // namespace talvoro
