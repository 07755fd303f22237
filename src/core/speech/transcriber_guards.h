#pragma once
#include "talvoro_types.h"

#include <QString>
#include <cstddef>

namespace talvoro {

// ---- short dictations and audio without speech ------------------------------------------------
//
// Whisper encodes 30 s of audio whatever the recording's length. A dictation is encoded in a
// window of its own length plus a margin, never below a floor (shorter windows lose words); the
// known failure of a window that is too small (the decoder repeats itself or runs to its token
// limit) is caught and that recording decoded again with the full window.
//
// Whisper also invents text for silence and noise. Before the engine, audio whose loudest stretch
// is below an energy floor is taken as silence; the voice-activity filter drops what has no
// speech; the engine's fallback thresholds are stricter than its defaults; results that are only
// the engine's sound marks or only a repetition loop are dropped, and so are those of a recording
// the model itself rates as without speech (its no-speech probability after the
// start-of-transcript token); and a result made mostly of the vocabulary hint's words is kept
// only when the audio without the hint still gives words.

// Measured on spoken sentences of 1-11 s: below 10 s tiny.en starts to repeat a short
// dictation's words (8 s: a 4 s recording read twice over) and to lose its first words (6 s).
// Above the floor it still changes a word here and there, either way: on recorded prompts of
// 2-10 s (673 words; bench/real_speech_bench --shifts 10,20) base made 14, 16 and 15 edits with
// the audio 0, 10 and 20 ms later, where plain decoding with the full window made 15, 15 and 11,
// at 460 ms a prompt on one thread against 1270 ms; tiny.en 10, 10 and 16 against 9, 11 and 10,
// at 230 ms against 600 ms. Floors of 12-20 s cost base 95-350 ms a prompt more and did not
// close the gap reliably (tiny.en did worse at 12 and 15 s).
inline constexpr double WINDOW_FLOOR_SECONDS = 10.0;
inline constexpr double WINDOW_MARGIN_SECONDS = 2.0;
// The tiny sizes (an encoder 384 wide) lose words to a shortened window, in parts more than in
// one piece: tiny.en on 12 dictations of 60 s decoded in parts had 2.81 % word errors with the
// 10 s floor and 1.60 % with the full window, against 1.66 % for one decode of the whole. A part
// that more speech follows is decoded while the speaker goes on, so on models narrower than this
// such parts take the full window. The last part keeps the shortened one: its decode is the wait
// after the press, and with the full one tiny.en heard quiet short sentences worse.
inline constexpr int SHORT_WINDOW_MIN_WIDTH = 512;
// The loudest 30 ms of a recording below this RMS level (dB below full scale) is silence.
inline constexpr double SILENCE_FLOOR_DBFS = -60.0;
// Quiet speech (a laptop's microphone, a soft voice) is raised so that its loudest 30 ms reach
// this level before the filter and the decoder: both lose speech that is quiet but well above
// the floor (the filter misses it, the model rates it as without speech). Silence and noise
// raised alike are still told from speech by the filter and the guards.
inline constexpr double SPEECH_LEVEL_DBFS = -20.0;
// The engine's fallback thresholds (its defaults: 2.4 and -1.0).
inline constexpr float ENTROPY_THRESHOLD = 2.8f;
inline constexpr float LOGPROB_THRESHOLD = -1.25f;
// A recording the model rates above this as without speech gives no text, unless the filter
// heard speech in it and its text is of ordinary log-probability (see _rated_without_speech).
inline constexpr float NO_SPEECH_THRESHOLD = 0.6f;

// The encoder window, in encoder positions, for `samples` of audio on a model whose full window
// (30 s) has `full_ctx` positions; 0 means the full window. (Other floors and margins are for the
// benchmarks' comparisons.)
int _encoder_window(std::size_t samples, int full_ctx, double floor_seconds = WINDOW_FLOOR_SECONDS,
                    double margin_seconds = WINDOW_MARGIN_SECONDS);
// The decoder failed as a too-small window makes it fail: text that compresses too well or has
// a phrase of 1-4 words four times in a row (a repetition loop), or more tokens than any speech
// of that length holds (the token limit).
bool _window_failed(const QString& text, int text_tokens, double seconds);
// A text of at most LONE_WORD_MAX_WORDS words whose mean token log-probability is below
// LONE_WORD_LOGPROB is doubted when it comes from a shortened window, which hears lone short
// words worse than the full one (recorded prompts under 2 s, tiny.en: "Goodbye!" as "Good bye!",
// "lowercase" as "lower case"; a quick spoken "Press 2." as "Presto" on base). Such texts are
// few (6 of 59 short prompts), so decoding them again keeps the shortened window's speed.
inline constexpr int LONE_WORD_MAX_WORDS = 2;
inline constexpr double LONE_WORD_LOGPROB = -0.45;
bool _doubtful_lone_word(const QString& text, double avg_logprob);
// The RMS level of the loudest 30 ms, DC offset removed, in dB below full scale (-inf for
// digital silence).
double _loudest_dbfs(const AudioBuffer& audio);
// People say a phrase again and again ("thank you, thank you, thank you"); a decoder that loops
// says it more often than the audio has time for. At most this many words a second are speech
// (fast speakers reach 5-6), plus a word or two at the ends.
inline constexpr double MAX_WORDS_PER_SECOND = 6.0;
inline constexpr double EXTRA_WORDS = 2.0;

// `text` is nothing but a repetition loop: all but at most two of its words are one phrase
// (1-12 words) said three or more times at its end, and the text is more than `seconds` of
// speech can hold (more words than MAX_WORDS_PER_SECOND allow, or more tokens than any speech
// of that length), or the engine showed a loop of its own (`engine_looped`: the decoder ran to
// its token limit, or gave segments with repeated or empty time spans). Repetition alone is
// speech; so is speech followed by a loop.
bool _only_a_loop(const QString& text, int text_tokens, double seconds, bool engine_looped = false);
// Nothing of `text` is words: only the engine's marks for sounds ("[BLANK_AUDIO]", "(music)",
// "*laughs*", "♪ ... ♪"), punctuation, symbols and broken characters remain once they are set aside.
bool _holds_no_words(const QString& text);
// `text` without the engine's marks for sounds where it has words too ("It is done. [BLANK_AUDIO]"
// is "It is done."): square-bracketed ones and notes wherever they are, round-bracketed and
// starred ones outside a sentence (see the .cpp); words in brackets within a sentence stay.
QString _without_marks(const QString& text);
// The model's rating of a decode as without speech stands: its no-speech probability is above
// NO_SPEECH_THRESHOLD (measured: 0.51-0.86 on noise, tones and silence, at most 0.51 on clear
// speech), and either the voice-activity filter did not hear speech in the audio (`speech_found`)
// or the text's mean token log-probability is below LOGPROB_THRESHOLD, where the decoder itself
// doubts it. Speech in loud noise is rated as without speech too (tiny.en: 0.61 and 0.69 on
// recorded prompts in pink noise 3 dB louder than they are), but the filter hears it and the
// decoder is not in doubt of its words (mean log-probabilities -0.95 and -0.83).
bool _rated_without_speech(float no_speech_prob, double avg_logprob, bool speech_found);
// At least half of the words of `text` (case and punctuation aside) are words of `prompt`.
bool _echoes_prompt(const QString& text, const QString& prompt);

}  // namespace talvoro
