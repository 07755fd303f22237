#pragma once
// The known start of a part. While the speaker is still in a part, the part so far is decoded
// ahead now and then (a draft); once the part is closed (a pause, or the press) its decode starts
// its output with the latest draft's tokens but its last words, which the audio after the draft
// may change. The engine takes those tokens in one batch instead of searching each of them with
// the beam, and the encoder still hears the whole part, so the words keep their context; only
// the few new tokens are searched.
#include "talvoro_types.h"

#include <vector>

struct whisper_context;

namespace talvoro {

// One output token of a decode as the engine gave it (a timestamp token or a text token).
struct DecodedToken {
    int id = 0;
    float p = 1;
    float plog = 0;
    float pt = 1;
    float ptsum = 1;
};

// A decode of a part as far as it was recorded.
struct Draft {
    AudioBuffer speech;                // the decoder's input
    std::vector<DecodedToken> tokens;  // its output in its first window, timestamps included
};

// A draft is made once the open part holds this much, and again each time it has grown by the
// second figure (one draft at a time, after the settled parts' decodes).
inline constexpr double DRAFT_MIN_SECONDS = 2.0;
inline constexpr double DRAFT_EVERY_SECONDS = 1.0;
// The words at the end of a draft that are not taken: the draft heard them without what follows
// (the last one maybe cut off).
inline constexpr int DRAFT_UNSURE_WORDS = 2;
// The end of a draft's input that may differ from the part's own samples (its padding after an
// open stretch, where the part goes on with speech).
inline constexpr std::size_t DRAFT_UNSETTLED_SAMPLES = SAMPLE_RATE / 2;

// The floor of the encoder window (see WINDOW_FLOOR_SECONDS) of a decode given a known start: a
// part of 3.6 s is encoded in 6 s instead of 10. (bench/parts_bench --drafted, small.en 8-bit on
// 12 dictations of 60 s, 1565 words: 1.60 % word errors with drafts and this floor, 1.66 % in parts
// with no draft.) The text may lose a full stop where a draft's start ends inside the sentence
// before it, which the word errors do not count.
inline constexpr double KNOWN_START_WINDOW_FLOOR_SECONDS = 6.0;

// The engine of this build takes a known start of the output.
bool _can_force_start();
// Drafts are made from small up (an encoder this wide), whose decode of a last sentence is the
// long wait after the press; the smaller sizes decode it quickly enough from nothing, and their
// text stays exactly the one of the recording's own parts.
inline constexpr int DRAFT_MIN_WIDTH = 768;
bool _drafts_pay(whisper_context* ctx);

// The tokens that a decode of `part` may start with: `draft`'s up to its last unsure words (and
// the timestamps after them), when the draft decoded the start of this very part; else none.
std::vector<DecodedToken> _known_start(whisper_context* ctx, const Draft& draft, const AudioBuffer& part);

}  // namespace talvoro
