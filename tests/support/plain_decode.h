#pragma once
// The reference for the recognition path's accuracy: the engine's beam search of 5 over the whole
// clip, no context, English, and otherwise its own defaults (no filter, no guards, full window).
#include "talvoro_types.h"
#include "transcriber.h"

#include <QString>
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

inline QString plain_beam5(whisper_context* ctx, const AudioBuffer& audio, int threads)
{
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    p.beam_search.beam_size = 5;
    p.n_threads = threads;
    p.no_context = true;
    p.language = "en";
    p.print_progress = false;
    if (whisper_full(ctx, p, audio.data(), static_cast<int>(audio.size())) != 0)
        throw std::runtime_error("whisper_full failed");
    return segments_text(ctx);
}

}  // namespace talvoro::test
