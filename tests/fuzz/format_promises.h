/*
 * Puts one input through the text rules and returns the first check that fails, or nothing.
 * broken_format_promise tests _tidy_whitespace by itself, then format_text under all eight
 * settings of its flags, judging by valid_utf16 and the patterns of format_rx. It neither prints
 * nor exits, so reporting is left to the caller.
 */
#pragma once
// The promises of the text rules that hold for any input, shared by the random driver
// (format_fuzz) and the coverage-guided fuzzer (formatting_fuzzer).
#include "formatting.h"

#include <QRegularExpression>
#include <QString>
#include <optional>

namespace talvoro::fuzz {

struct BrokenPromise {
    const char* what;
    QString output;
};

inline bool valid_utf16(const QString& s)
{
    // A high surrogate followed by a low one is stepped over as a pair; a high one at the end, or
    // a low one met first, makes the text invalid.
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        else if (s.at(i).isSurrogate())
            return false;
    }
    return true;
}

// `which` must be 0 to 2, as the array is indexed unchecked.
inline const QRegularExpression& format_rx(int which)
{
    constexpr auto U = QRegularExpression::UseUnicodePropertiesOption;
// U+200B and U+180E are outside this class, so a comma after either does not count as a leftover.
#define SP "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
    static const QRegularExpression r[] = {
        QRegularExpression(QStringLiteral("\\t|  | \\n|\\n |\\n\\n\\n|" SP "[,.!?;:]"), U),  // tidy leftovers
        QRegularExpression(QStringLiteral("\\A[a-z]|[.!?]" SP "+[a-z]|\\n" SP "*[a-z]"), U),  // unraised letters
        QRegularExpression(QStringLiteral("(?<![\\p{L}\\p{N}_])i(?![\\p{L}\\p{N}_])"), U),     // lone "i"
    };
#undef SP
    return r[which];
}

// The first promise that `input` breaks, with the output that broke it; none when all hold.
inline std::optional<BrokenPromise> broken_format_promise(const QString& input)
{
    const QString tidy = _tidy_whitespace(input);
    if (_tidy_whitespace(tidy) != tidy)
        return BrokenPromise{"tidy is not idempotent", tidy};
    if (tidy != tidy.trimmed())
        return BrokenPromise{"tidy left surrounding whitespace", tidy};
    if (format_rx(0).match(tidy).hasMatch())
        return BrokenPromise{
            "tidy left a space run, a spaced line break, three line breaks or space before punctuation", tidy};
    for (int bits = 0; bits < 8; ++bits) {
        const FormatFlags flags{.auto_capitalize = (bits & 1) != 0,
                                .spoken_commands = (bits & 2) != 0,
                                .remove_fillers = (bits & 4) != 0};
        const QString out = format_text(input, flags);
        if (!valid_utf16(out))
            return BrokenPromise{"unpaired surrogate in the output", out};
        if (out != out.trimmed())
            return BrokenPromise{"format_text left surrounding whitespace", out};
        // Asked only with capitalizing on: "ok. new" fails at ". n" and "i'm" by its lone i, while
        // "i2" inside a sentence passes.
        if (flags.auto_capitalize && (format_rx(1).match(out).hasMatch() || format_rx(2).match(out).hasMatch()))
            return BrokenPromise{"a letter that should be raised is not", out};
    }
    return std::nullopt;
}

}  // namespace talvoro::fuzz
