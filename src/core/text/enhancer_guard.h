#pragma once
// The word guard of enhanced writing: what of a language model's reply may replace a transcript.
// A reply may change punctuation and capitalisation only; anything else keeps the transcript.
#include <QString>

namespace talvoro::enhancer {

// The text without one pair of enclosing straight quotes (the inside trimmed).
QString _strip_wrapping_quotes(const QString& text);

// The part of `reply` that carries exactly the words of `input`, or "" when none does (also when
// the input has no words at all: then no reply can be checked, and none is kept).
QString _keep_only_transcription(const QString& reply, const QString& input);

// What the pass makes of a model reply to `input`: trimmed, unquoted, cut to the input's words;
// the input itself when nothing of the reply can be kept.
QString _accept_reply(const QString& reply, const QString& input);

// Where a reply that is still being written stands with the guard, `tokens_left` tokens before
// its limit. Cheap beside a token of the model: the pass asks it after every token.
enum class ReplyCourse {
    Open,      // more of the reply may still change what the guard makes of it
    Settled,   // the reply holds the input's words and a word after them: what is kept is fixed
    Hopeless,  // the input's words no longer fit in the tokens left: no token of the models'
               // vocabularies holds text on both sides of white space, so each word still missing
               // that white space sets apart from the one being written takes a token of its own
};
ReplyCourse _reply_course(const QString& reply, const QString& input, int tokens_left);

}  // namespace talvoro::enhancer
