// The cut of a transcript into pieces for the enhancement pass, and how a piece's reply is put
// back in its place.
#include "enhancer_pieces.h"

#include <QRegularExpression>

namespace talvoro::enhancer {
namespace {

bool is_sentence_mark(QChar c)
{
    return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026' || c == u'\u3002' || c == u'\uFF01' ||
           c == u'\uFF1F';
}

bool is_closing(QChar c)
{
    return c == u'"' || c == u'\'' || c == u')' || c == u']' || c == u'}' || c == u'\u201D' || c == u'\u2019' ||
           c == u'\u00BB';
}

bool is_line_break(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

// One stretch between two places where a piece may end: a sentence, a line, or a part of a
// sentence too long for one piece.
struct Span {
    qsizetype start = 0;  // first character that is not white space
    qsizetype end = 0;    // after the last one
    qsizetype words = 0;
    bool line_break_after = false;
    bool cut_after = false;   // a long sentence goes on in the next span
    bool cut_before = false;  // this span goes on with the sentence of the one before
    bool part() const { return cut_after || cut_before; }
};

qsizetype skip_space(const QString& text, qsizetype i)
{
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i;
}

// The sentences and lines of the text, without the white space between them.
std::vector<Span> sentences(const QString& text)
{
    std::vector<Span> out;
    qsizetype i = skip_space(text, 0);
    while (i < text.size()) {
        Span s;
        s.start = i;
        bool in_word = false;
        while (i < text.size()) {
            const QChar c = text.at(i);
            if (is_line_break(c))
                break;
            if (c.isSpace()) {
                in_word = false;
                ++i;
                continue;
            }
            if (!in_word)
                ++s.words;
            in_word = true;
            ++i;
            if (is_sentence_mark(c)) {
                qsizetype j = i;
                while (j < text.size() && (is_sentence_mark(text.at(j)) || is_closing(text.at(j))))
                    ++j;
                if (j == text.size() || text.at(j).isSpace()) {
                    i = j;
                    break;
                }
            }
        }
        s.end = i;
        while (s.end > s.start && text.at(s.end - 1).isSpace())
            --s.end;
        const qsizetype next = skip_space(text, i);
        for (qsizetype k = i; k < next; ++k)
            s.line_break_after = s.line_break_after || is_line_break(text.at(k));
        out.push_back(s);
        i = next;
    }
    return out;
}

// Where a part of a long sentence may end: after its last clause mark in the second half of the
// part, else after its last word.
std::vector<Span> cut_long(const QString& text, const Span& s)
{
    std::vector<qsizetype> word_starts;
    for (qsizetype i = s.start; i < s.end; ++i)
        if (!text.at(i).isSpace() && (i == s.start || text.at(i - 1).isSpace()))
            word_starts.push_back(i);
    const auto word_end = [&](std::size_t w) {
        qsizetype e = word_starts[w];
        while (e < s.end && !text.at(e).isSpace())
            ++e;
        return e;
    };
    std::vector<Span> parts;
    std::size_t first = 0;
    const std::size_t n = word_starts.size();
    while (n - first > static_cast<std::size_t>(PIECE_WORDS)) {
        // Parts of about the same size: never a short tail of a few words.
        const std::size_t left = n - first;
        const std::size_t count_parts = (left + PIECE_WORDS - 1) / PIECE_WORDS;
        const std::size_t size = (left + count_parts - 1) / count_parts;
        std::size_t last = first + size - 1;
        for (std::size_t w = last; w > first + size / 2; --w) {
            const QChar mark = text.at(word_end(w) - 1);
            if (mark == u',' || mark == u';' || mark == u':') {
                last = w;
                break;
            }
        }
        Span part;
        part.start = word_starts[first];
        part.end = word_end(last);
        part.words = static_cast<qsizetype>(last - first + 1);
        part.cut_after = true;
        part.cut_before = !parts.empty();
        parts.push_back(part);
        first = last + 1;
    }
    Span tail = s;
    tail.start = word_starts[first];
    tail.words = static_cast<qsizetype>(n - first);
    tail.cut_before = !parts.empty();
    parts.push_back(tail);
    return parts;
}

}  // namespace

bool _has_words(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}_]"), QRegularExpression::UseUnicodePropertiesOption);
    return text.contains(word);
}

std::vector<Piece> _pieces(const QString& text)
{
    std::vector<Span> spans;
    for (const Span& s : sentences(text)) {
        if (s.words > PIECE_WORDS) {
            for (const Span& part : cut_long(text, s))
                spans.push_back(part);
        } else {
            spans.push_back(s);
        }
    }
    if (spans.empty() || !_has_words(text))
        return {Piece{0, text.size()}};

    std::vector<Piece> pieces;
    std::size_t i = 0;
    while (i < spans.size()) {
        Piece p;
        p.start = pieces.empty() ? 0 : spans[i].start;
        p.continues_sentence = spans[i].cut_before;
        qsizetype words = spans[i].words;
        std::size_t last = i;
        // Whole sentences of one line gather, up to the limits; the parts of a cut sentence do not.
        while (last + 1 < spans.size() && static_cast<int>(last - i + 1) < PIECE_SENTENCES &&
               !spans[last].line_break_after && !spans[last].part() && !spans[last + 1].part() &&
               words + spans[last + 1].words <= PIECE_WORDS) {
            ++last;
            words += spans[last].words;
        }
        p.cut_in_sentence = spans[last].cut_after;
        p.end = last + 1 < spans.size() ? spans[last + 1].start : text.size();
        pieces.push_back(p);
        i = last + 1;
    }
    return pieces;
}

QString _piece_result(const Piece& piece, const QString& piece_text, const QString& kept)
{
    qsizetype lead = 0;
    while (lead < piece_text.size() && piece_text.at(lead).isSpace())
        ++lead;
    qsizetype core_end = piece_text.size();
    while (core_end > lead && piece_text.at(core_end - 1).isSpace())
        --core_end;
    const QString own = piece_text.mid(lead, core_end - lead);
    QString core = kept.isEmpty() ? own : kept;

    if (piece.cut_in_sentence && !own.isEmpty() && !is_sentence_mark(own.back()))
        while (!core.isEmpty() && is_sentence_mark(core.back()))
            core.chop(1);
    if (piece.continues_sentence) {
        // The first letter as the transcript has it, unless the model made a lone "i" the pronoun.
        const auto first_letter = [](const QString& s) {
            for (qsizetype k = 0; k < s.size(); ++k)
                if (s.at(k).isLetter())
                    return k;
            return qsizetype(-1);
        };
        const qsizetype a = first_letter(own), b = first_letter(core);
        const bool pronoun = b >= 0 && core.at(b) == u'I' && (b + 1 == core.size() || !core.at(b + 1).isLetter());
        if (a >= 0 && b >= 0 && !pronoun && own.at(a).isLower() && core.at(b) == own.at(a).toUpper())
            core[b] = own.at(a);
    }
    return piece_text.left(lead) + core + piece_text.mid(core_end);
}

}  // namespace talvoro::enhancer
