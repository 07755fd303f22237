#pragma once
// Comparing a transcript with what was said: the words (lower case, hyphens as spaces, without
// punctuation) and the word-level edit distance, the measure behind the word error rate.
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace talvoro::test {

inline QStringList spoken_words(const QString& text)
{
    static const QRegularExpression not_a_word_character(QStringLiteral("[^a-z0-9' ]"));
    QString lower = text.toLower();
    lower.replace(QLatin1Char('-'), QLatin1Char(' '));
    lower.remove(not_a_word_character);
    return lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Substitutions, insertions and deletions that turn `ref` into `hyp`. A compound written closed on
// one side and open on the other ("touchtone" and "touch tone", "login" and "log in") is the
// same word, as its hyphenated form already is once hyphens are spaces: both are what was said,
// and neither side's spelling is an error.
inline int word_edits(const QStringList& ref, const QStringList& hyp)
{
    const auto cols = static_cast<std::size_t>(hyp.size()) + 1;
    std::vector<int> d((static_cast<std::size_t>(ref.size()) + 1) * cols);
    const auto at = [&](qsizetype i, qsizetype j) -> int& { return d[static_cast<std::size_t>(i) * cols + static_cast<std::size_t>(j)]; };
    for (qsizetype i = 0; i <= ref.size(); ++i)
        for (qsizetype j = 0; j <= hyp.size(); ++j) {
            if (i == 0 || j == 0) {
                at(i, j) = static_cast<int>(i + j);
                continue;
            }
            int best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            if (j >= 2 && ref[i - 1] == hyp[j - 2] + hyp[j - 1])
                best = std::min(best, at(i - 1, j - 2));
            if (i >= 2 && ref[i - 2] + ref[i - 1] == hyp[j - 1])
                best = std::min(best, at(i - 2, j - 1));
            at(i, j) = best;
        }
    return at(ref.size(), hyp.size());
}

// Edits per word of `ref`; 0 when both are empty, 1 when only `ref` is.
inline double word_error_rate(const QStringList& ref, const QStringList& hyp)
{
    if (ref.isEmpty())
        return hyp.isEmpty() ? 0.0 : 1.0;
    return static_cast<double>(word_edits(ref, hyp)) / static_cast<double>(ref.size());
}

}  // namespace talvoro::test
