#pragma once
// Comparing a transcript with what was said: the words (lower case, hyphens as spaces, without
// punctuation, in American spelling) and the word-level edit distance, the measure behind the
// word error rate.
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace talvoro::test {

// The English-only models write British spellings now and then ("dialled", "colour") where the
// transcripts have American ones: the same word said, so each is taken in its American form.
// A list of common words, not a rule: a rule on doubled letters would take "filled" for "filed".
inline QString american_spelling(const QString& word)
{
    static const QHash<QString, QString> american = [] {
        const char* const pairs[][2] = {
            {"dialled", "dialed"}, {"dialling", "dialing"}, {"cancelled", "canceled"}, {"cancelling", "canceling"},
            {"travelled", "traveled"}, {"travelling", "traveling"}, {"traveller", "traveler"}, {"labelled", "labeled"},
            {"labelling", "labeling"}, {"modelled", "modeled"}, {"modelling", "modeling"}, {"signalled", "signaled"},
            {"signalling", "signaling"}, {"levelled", "leveled"}, {"totalled", "totaled"}, {"fuelled", "fueled"},
            {"counselling", "counseling"}, {"jewellery", "jewelry"}, {"colour", "color"}, {"colours", "colors"},
            {"favour", "favor"}, {"favourite", "favorite"}, {"honour", "honor"}, {"labour", "labor"},
            {"neighbour", "neighbor"}, {"behaviour", "behavior"}, {"humour", "humor"}, {"flavour", "flavor"},
            {"harbour", "harbor"}, {"centre", "center"}, {"centres", "centers"}, {"theatre", "theater"},
            {"metre", "meter"}, {"litre", "liter"}, {"fibre", "fiber"}, {"organise", "organize"},
            {"organised", "organized"}, {"realise", "realize"}, {"realised", "realized"}, {"recognise", "recognize"},
            {"recognised", "recognized"}, {"apologise", "apologize"}, {"authorise", "authorize"},
            {"authorised", "authorized"}, {"analyse", "analyze"}, {"catalogue", "catalog"}, {"dialogue", "dialog"},
            {"programme", "program"}, {"grey", "gray"}, {"licence", "license"}, {"defence", "defense"},
            {"offence", "offense"}, {"enrolment", "enrollment"}, {"fulfil", "fulfill"}, {"instalment", "installment"},
        };
        QHash<QString, QString> out;
        for (const auto& pair : pairs)
            out.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return out;
    }();
    return american.value(word, word);
}

inline QStringList spoken_words(const QString& text)
{
    static const QRegularExpression not_a_word_character(QStringLiteral("[^a-z0-9' ]"));
    QString lower = text.toLower();
    lower.replace(QLatin1Char('-'), QLatin1Char(' '));
    lower.remove(not_a_word_character);
    QStringList words = lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& w : words)
        w = american_spelling(w);
    return words;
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
