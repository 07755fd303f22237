#pragma once
// The reference for the recognition path's accuracy: the engine's beam search of 5 over the whole
// clip, no context, English, and otherwise its own defaults (no filter, no guards, full window).
#include "talvoro_types.h"
#include "transcriber.h"

#include <QString>
#include <memory>
#include <stdexcept>
#include <whisper.h>

namespace talvoro::test {

// The texts of the segments of the context's last run, as one line.
inline QString segments_text(whisper_context* ctx)
{
    QString text;
    for (int i = 0; i < whisper_full_n_segments(ctx); ++i)
        text += QString::fromUtf8(whisper_full_get_segment_text(ctx, i));
    return _clean(text);
}

// Each clip is decoded on a state of its own, as the first decode of a program would be: a state
// keeps its first decoder's random generator from run to run, so a clip that falls back to
// sampling would otherwise be heard as the clips decoded before it left that generator.
inline QString plain_beam5(whisper_context* ctx, const AudioBuffer& audio, int threads)
{
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    p.beam_search.beam_size = 5;
    p.n_threads = threads;
    p.no_context = true;
    p.language = "en";
    p.print_progress = false;
    const std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(whisper_init_state(ctx), &whisper_free_state);
    if (!state || whisper_full_with_state(ctx, state.get(), p, audio.data(), static_cast<int>(audio.size())) != 0)
        throw std::runtime_error("whisper_full failed");
    QString text;
    for (int i = 0; i < whisper_full_n_segments_from_state(state.get()); ++i)
        text += QString::fromUtf8(whisper_full_get_segment_text_from_state(state.get(), i));
    return _clean(text);
}

}  // namespace talvoro::test
