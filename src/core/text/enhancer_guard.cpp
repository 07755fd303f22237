// The word guard of the enhancement pass: a model reply is accepted only as far as it carries
// exactly the words of the input, so the pass can change punctuation and capitalisation but
// never what was said.
#include "enhancer_guard.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <optional>
#include <vector>

namespace talvoro::enhancer {
namespace {

// A word is a maximal run of letters and numeric characters of any script, or the underscore.
// Combining marks, apostrophes and hyphens separate words ("it's" is "it" and "s").
const QRegularExpression& word_re()
{
    static const QRegularExpression re(QStringLiteral("[\\p{L}\\p{N}_]+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

struct Word {
    QString text;  // lower-cased
    qsizetype start;
    qsizetype end;
};

std::vector<Word> words_of(const QString& text)
{
    std::vector<Word> words;
    auto it = word_re().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        words.push_back({m.captured(0).toLower(), m.capturedStart(0), m.capturedEnd(0)});
    }
    return words;
}

// The end of the user-perceived character that holds position `end`: a word ends before its
// combining marks (the vowel sign of Hindi "है", the tone mark of Thai "ไม่"), which a cut must keep.
qsizetype grapheme_end(const QString& text, qsizetype end)
{
    if (end <= 0 || end >= text.size())
        return end;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(end);
    if (graphemes.isAtBoundary())
        return end;
    const qsizetype next = graphemes.toNextBoundary();
    return next < 0 ? text.size() : next;
}

// reply[from, from + count) are the input's first `count` words.
bool same_words(const std::vector<Word>& reply, std::size_t from, const std::vector<Word>& input, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (reply[from + i].text != input[i].text)
            return false;
    return true;
}

bool has_space(const QString& text, qsizetype from, qsizetype to)
{
    return std::any_of(text.begin() + from, text.begin() + to, [](QChar c) { return c.isSpace(); });
}

}  // namespace

QString _strip_wrapping_quotes(const QString& text)
{
    if (text.size() >= 2) {
        const QChar first = text.front();
        if ((first == u'"' || first == u'\'') && text.back() == first)
            return text.mid(1, text.size() - 2).trimmed();
    }
    return text;
}

QString _keep_only_transcription(const QString& reply, const QString& input)
{
    if (reply.isEmpty())
        return {};
    // Both sides are split first and then lower-cased word by word: lower-casing a whole text
    // can change how it splits (U+0130 becomes "i" and a combining dot, which ends a word), and
    // the reply's positions must stay those of its original text.
    const std::vector<Word> wanted = words_of(input);
    // With no words to keep there is nothing to check a reply against: the input stays as it is.
    if (wanted.empty())
        return {};

    const std::vector<Word> got = words_of(reply);
    if (got.size() == wanted.size() && same_words(got, 0, wanted, wanted.size()))
        return reply.trimmed();

    // The model wrapped the text in chatter or repeated it: keep the leftmost exact run of the
    // input's words, with the one sentence mark that may follow it.
    const std::size_t n = wanted.size();
    for (std::size_t i = 0; i + n <= got.size(); ++i) {
        if (!same_words(got, i, wanted, n))
            continue;
        qsizetype end = grapheme_end(reply, got[i + n - 1].end);
        if (end < reply.size()) {
            const QChar next = reply.at(end);
            if (next == u'.' || next == u'!' || next == u'?')
                ++end;
        }
        return reply.mid(got[i].start, end - got[i].start).trimmed();
    }
    return {};
}

QString _accept_reply(const QString& reply, const QString& input)
{
    const QString kept = _keep_only_transcription(_strip_wrapping_quotes(reply.trimmed()), input);
    return kept.isEmpty() ? input : kept;
}

ReplyCourse _reply_course(const QString& reply, const QString& input, int tokens_left)
{
    const std::vector<Word> wanted = words_of(input);
    const std::size_t n = wanted.size();
    if (n == 0)
        return ReplyCourse::Open;  // no reply is kept for such an input anyway
    std::vector<Word> got = words_of(reply);
    // A word that reaches the end of the reply may still grow with the next token.
    std::optional<QString> growing;
    if (!got.empty() && got.back().end == reply.size()) {
        growing = got.back().text;
        got.pop_back();
    }

    for (std::size_t i = 0; i + n <= got.size(); ++i)
        if (same_words(got, i, wanted, n)) {
            // The leftmost run is found and a word follows it: the reply is no longer all the
            // input's words alone, and the one mark after the run is written.
            if (i + n < got.size() || growing)
                return ReplyCourse::Settled;
            return ReplyCourse::Open;
        }

    // The most of the input's opening words the reply can be said to have written by now: its
    // last words are wanted[0, done), and the growing word, if any, may become wanted[done].
    std::size_t done = 0;
    bool writing_one = false;
    for (std::size_t j = std::min(n - 1, got.size());; --j) {
        if (same_words(got, got.size() - j, wanted, j) && (!growing || wanted[j].text.startsWith(*growing))) {
            done = j;
            writing_one = growing.has_value();
            break;
        }
        if (j == 0)
            break;  // not even the first word: the growing one is none of the input's
    }

    // Words of the input that white space does not separate ("it's") may share a token.
    int needed = 0;
    for (std::size_t i = done; i < n; ++i) {
        const bool apart = i == done || has_space(input, wanted[i - 1].end, wanted[i].start);
        needed += apart ? 1 : 0;
    }
    if (writing_one)
        --needed;  // the word being written may end with no token more
    return tokens_left < needed ? ReplyCourse::Hopeless : ReplyCourse::Open;
}

}  // namespace talvoro::enhancer
