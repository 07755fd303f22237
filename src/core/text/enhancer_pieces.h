#pragma once
// A transcript in pieces for the enhancement pass: a small model keeps punctuating a few
// sentences well, where a whole long dictation loses it after its first lines. Each piece goes
// through the model and the word guard on its own; the pieces laid side by side are the text.
#include <QString>
#include <vector>

namespace talvoro::enhancer {

// A piece holds whole sentences, at most this many, and at most PIECE_WORDS words in all.
inline constexpr int PIECE_SENTENCES = 3;
inline constexpr int PIECE_WORDS = 40;

struct Piece {
    qsizetype start = 0;  // [start, end) of the text; the pieces cover it end to end
    qsizetype end = 0;
    // A sentence longer than PIECE_WORDS words is cut between words: the piece before such a cut
    // ends inside the sentence, the piece after it goes on with it.
    bool cut_in_sentence = false;
    bool continues_sentence = false;
};

// The pieces of `text`, in order, each with the white space that follows it (the first also
// with the white space before it). Pieces end where the text has a sentence end (., !, ?, …
// and their full-width forms, with any closing quotes or brackets) or a line break; a line break
// always ends one. A text without words, or blank, is one piece.
std::vector<Piece> _pieces(const QString& text);

// Whether the text has a word as the word guard counts them.
bool _has_words(const QString& text);

// What of a piece the pass puts in the text: `kept`, the guarded reply to the piece, between
// the white space around the piece's own text; where the piece meets a cut inside a sentence, the
// transcript's own end and first letter rather than the sentence mark and capital that a model
// puts at the edges of whatever it reads.
QString _piece_result(const Piece& piece, const QString& piece_text, const QString& kept);

}  // namespace talvoro::enhancer
