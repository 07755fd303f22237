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

}  // namespace talvoro::enhancer
