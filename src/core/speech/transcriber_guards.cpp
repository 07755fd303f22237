// The transcript guards: the encoder window for a recording's length, and the tests that tell
// a too-small window's failures, silence and invented text from speech.
#include "transcriber.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace talvoro {

namespace {

QStringList plain_words(const QString& text)
{
    static const QRegularExpression not_word(QStringLiteral("[^\\w']+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.toCaseFolded().split(not_word, Qt::SkipEmptyParts);
}

}  // namespace

int _encoder_window(std::size_t samples, int full_ctx, double floor_seconds, double margin_seconds)
{
    if (full_ctx <= 0)
        return 0;
    // The encoder has full_ctx positions for 30 s of audio (50 a second for every Whisper size);
    // whole numbers keep the boundaries exact.
    constexpr auto window_samples = static_cast<std::uint64_t>(30 * SAMPLE_RATE);
    const auto positions = [&](std::uint64_t n) {
        return (n * static_cast<std::uint64_t>(full_ctx) + window_samples - 1) / window_samples;
    };
    const auto margin = static_cast<std::uint64_t>(std::clamp(margin_seconds, 0.0, 30.0) * SAMPLE_RATE);
    const auto floor = static_cast<std::uint64_t>(std::clamp(floor_seconds, 0.0, 30.0) * SAMPLE_RATE);
    if (samples >= window_samples)
        return 0;
    const std::uint64_t want = std::max(positions(samples + margin), positions(floor));
    return want >= static_cast<std::uint64_t>(full_ctx) ? 0 : static_cast<int>(want);
}

namespace {

// Runaway decoding: more tokens than any speech of that length holds, or text that compresses
// too well (the reference decoder's compression-ratio test and limit).
// Fast speech is about 4 words, 6 tokens a second; a decoder at its limit gives over 200 tokens
// for any window.
bool too_many_tokens(int text_tokens, double seconds)
{
    return text_tokens > 12.0 * std::max(seconds, 0.0) + 24.0;
}

bool runaway(const QString& text, int text_tokens, double seconds)
{
    if (too_many_tokens(text_tokens, seconds))
        return true;
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() < 24)
        return false;
    const qsizetype packed = qCompress(bytes, 9).size() - 4;  // Qt prefixes the length
    return packed > 0 && static_cast<double>(bytes.size()) / static_cast<double>(packed) > 2.4;
}

// The same phrase of 1-4 words four times in a row anywhere in `words`.
bool stutters(const QStringList& words)
{
    for (qsizetype unit = 1; unit <= 4; ++unit)
        for (qsizetype at = 0; at + 4 * unit <= words.size(); ++at) {
            bool same = true;
            for (qsizetype k = unit; k < 4 * unit && same; ++k)
                same = words[at + k] == words[at + k % unit];
            if (same)
                return true;
        }
    return false;
}

}  // namespace

bool _window_failed(const QString& text, int text_tokens, double seconds)
{
    // A false alarm costs one more decode, a missed one a wrong text: this errs on the first.
    return runaway(text, text_tokens, seconds) || stutters(plain_words(text));
}

bool _doubtful_lone_word(const QString& text, double avg_logprob)
{
    const qsizetype words = plain_words(text).size();
    return words > 0 && words <= LONE_WORD_MAX_WORDS && avg_logprob < LONE_WORD_LOGPROB;
}

double _loudest_dbfs(const AudioBuffer& audio)
{
    const std::size_t frame = SAMPLE_RATE * 30 / 1000;
    double loudest = 0;
    for (std::size_t at = 0; at < audio.size(); at += frame) {
        const std::size_t end = std::min(audio.size(), at + frame);
        double mean = 0;
        for (std::size_t i = at; i < end; ++i)
            mean += audio[i];
        mean /= static_cast<double>(end - at);
        double energy = 0;
        for (std::size_t i = at; i < end; ++i) {
            const double v = audio[i] - mean;
            energy += v * v;
        }
        if (std::isfinite(energy))
            loudest = std::max(loudest, energy / static_cast<double>(end - at));
    }
    return loudest > 0 ? 10.0 * std::log10(loudest) : -std::numeric_limits<double>::infinity();
}

namespace {

// The engine's marks for sounds. Square brackets and notes are never words it heard; round
// brackets and stars also set apart words said in passing ("the total (in dollars) is"), so
// those are marks only outside a sentence: at the text's start or end, or after a sentence's end.
const QRegularExpression& marks_anywhere()
{
    static const QRegularExpression re(QStringLiteral("\\s*(?:\\[[^\\]]*\\]|\u266a[^\u266a]*\u266a|\u266a)"));
    return re;
}

const QRegularExpression& marks_apart()
{
    static const QRegularExpression re(QStringLiteral("(?:^|(?<=[.!?\u2026]))\\s*(?:\\([^)]*\\)|\\*[^*]*\\*)|"
                                                      "\\s*(?:\\([^)]*\\)|\\*[^*]*\\*)\\s*$"));
    return re;
}

}  // namespace

bool _holds_no_words(const QString& text)
{
    static const QRegularExpression marks(QStringLiteral("\\[[^\\]]*\\]|\\([^)]*\\)|\\*[^*]*\\*|\u266a[^\u266a]*\u266a"));
    QString rest = text;
    rest.remove(marks);
    for (const char32_t c : rest.toUcs4())
        if (QChar::isLetterOrNumber(c))
            return false;
    return true;
}

QString _without_marks(const QString& text)
{
    QString rest = text;
    rest.remove(marks_anywhere());
    // One pass removes the marks at each edge; marks in a row at an edge take more.
    for (QString before; before != rest;) {
        before = rest;
        rest.remove(marks_apart());
    }
    return _clean(rest);
}

bool _only_a_loop(const QString& text, int text_tokens, double seconds, bool engine_looped)
{
    const QStringList words = plain_words(text);
    const qsizetype n = words.size();
    qsizetype head = n;
    for (qsizetype unit = 1; unit <= 12 && unit * 3 <= n; ++unit) {
        qsizetype repeats = 1;
        while ((repeats + 1) * unit <= n &&
               std::equal(words.end() - unit, words.end(), words.end() - (repeats + 1) * unit))
            ++repeats;
        if (repeats >= 3)
            head = std::min(head, n - repeats * unit);
    }
    if (head > 2)
        return false;
    const bool too_many_words = static_cast<double>(n) > MAX_WORDS_PER_SECOND * std::max(seconds, 0.0) + EXTRA_WORDS;
    return too_many_words || too_many_tokens(text_tokens, seconds) || engine_looped;
}

bool _rated_without_speech(float no_speech_prob, double avg_logprob, bool speech_found)
{
    return no_speech_prob > NO_SPEECH_THRESHOLD && (!speech_found || avg_logprob < LOGPROB_THRESHOLD);
}

bool _echoes_prompt(const QString& text, const QString& prompt)
{
    const QStringList said = plain_words(text);
    const QStringList hint = plain_words(prompt);
    if (said.isEmpty())
        return false;
    qsizetype from_hint = 0;
    for (const QString& w : said)
        from_hint += hint.contains(w) ? 1 : 0;
    return from_hint * 2 >= said.size();
}

}  // namespace talvoro
