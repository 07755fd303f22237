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

// Substitutions, insertions and deletions that turn `ref` into `hyp`.
inline int word_edits(const QStringList& ref, const QStringList& hyp)
{
    std::vector<int> row(static_cast<std::size_t>(hyp.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j) {
            const auto k = static_cast<std::size_t>(j);
            const int up = row[k];
            row[k] = std::min({up + 1, row[k - 1] + 1, diag + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row.back();
}

// Edits per word of `ref`; 0 when both are empty, 1 when only `ref` is.
inline double word_error_rate(const QStringList& ref, const QStringList& hyp)
{
    if (ref.isEmpty())
        return hyp.isEmpty() ? 0.0 : 1.0;
    return static_cast<double>(word_edits(ref, hyp)) / static_cast<double>(ref.size());
}

}  // namespace talvoro::test
