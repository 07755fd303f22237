#include "formatting.h"

#include "config.h"

#include <QRegularExpression>
#include <array>

namespace talvoro {
namespace {

// Word characters are the letters and numeric characters of any script and the underscore;
// combining marks are not. Spelled out rather than \w, whose meaning varies between PCRE2
// versions (newer ones count marks and connector punctuation as word characters).
#define TALVORO_WORD "[\\p{L}\\p{N}_]"
#define TALVORO_WORD_START "(?<!" TALVORO_WORD ")"
#define TALVORO_WORD_END "(?!" TALVORO_WORD ")"
// Unicode whitespace (the White_Space property), the same set QString::trimmed() removes.
#define TALVORO_SPACE \
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"

struct SpokenCommand {
    const char* phrase;
    const char* replacement;
};

// Applied one after the other, in this order, each to the whole text.
constexpr std::array<SpokenCommand, 4> SPOKEN{{
    {"new paragraph", "\n\n"},
    {"new line", "\n"},
    {"next line", "\n"},
    {"bullet point", "\n- "},
}};

constexpr auto UNICODE_PROPS = QRegularExpression::UseUnicodePropertiesOption;
constexpr auto UNICODE_CASELESS = UNICODE_PROPS | QRegularExpression::CaseInsensitiveOption;

QRegularExpression rx(const char* pattern, QRegularExpression::PatternOptions options = UNICODE_PROPS)
{
    QRegularExpression re(QString::fromLatin1(pattern), options);
    re.optimize();
    return re;
}

// Built and compiled once (optimize() compiles at once rather than at the first match), then
// only read, so the transcription worker and the home window's test may format at the same time.
struct Patterns {
    QRegularExpression fillers =
        rx(TALVORO_WORD_START "(?:um+|uh+|erm+|hm{2,}|er|ah)" TALVORO_WORD_END ",?", UNICODE_CASELESS);
    std::array<QRegularExpression, SPOKEN.size()> spoken = [] {
        std::array<QRegularExpression, SPOKEN.size()> out;
        for (size_t i = 0; i < SPOKEN.size(); ++i) {
            out[i] = QRegularExpression(QStringLiteral(TALVORO_WORD_START "%1" TALVORO_WORD_END)
                                            .arg(QRegularExpression::escape(QString::fromLatin1(SPOKEN[i].phrase))),
                                        UNICODE_CASELESS);
            out[i].optimize();
        }
        return out;
    }();
    QRegularExpression blanks = rx("[ \\t]+");
    QRegularExpression spaced_break = rx(" *\\n *");
    QRegularExpression many_breaks = rx("\\n{3,}");
    QRegularExpression space_before_punct = rx(TALVORO_SPACE "+(?=[,.!?;:])");
    QRegularExpression first_letter = rx("\\A" TALVORO_SPACE "*[a-z]");
    QRegularExpression sentence_start = rx("[.!?]" TALVORO_SPACE "+[a-z]");
    QRegularExpression line_start = rx("\\n" TALVORO_SPACE "*[a-z]");
    QRegularExpression lone_i = rx(TALVORO_WORD_START "i" TALVORO_WORD_END);
};

const Patterns& patterns()
{
    static const Patterns p;
    return p;
}

// Raises the last character of every match (always one of a to z), left to right.
QString raise_match_ends(const QString& text, const QRegularExpression& re)
{
    QString out = text;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const qsizetype at = m.capturedEnd() - 1;
        out[at] = QChar(out.at(at).unicode() - 'a' + 'A');
    }
    return out;
}

// The regular expression engine refuses a subject with an unpaired surrogate and then matches
// nothing at all, which would silently skip every rule; each stage first turns such a code
// unit into U+FFFD, as writing the text out as UTF-8 would anyway. Valid text is not copied.
QString with_valid_surrogates(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

}  // namespace

QString _strip_fillers(const QString& text)
{
    return with_valid_surrogates(text).replace(patterns().fillers, QString());
}

QString _apply_spoken(const QString& text)
{
    QString out = with_valid_surrogates(text);
    for (size_t i = 0; i < SPOKEN.size(); ++i)
        out.replace(patterns().spoken[i], QString::fromLatin1(SPOKEN[i].replacement));
    return out;
}

QString _tidy_whitespace(const QString& text)
{
    const Patterns& p = patterns();
    QString out = with_valid_surrogates(text);
    out.replace(p.blanks, QStringLiteral(" "));
    out.replace(p.spaced_break, QStringLiteral("\n"));
    out.replace(p.many_breaks, QStringLiteral("\n\n"));
    out.replace(p.space_before_punct, QString());
    return out.trimmed();
}

QString _capitalize(const QString& text)
{
    const Patterns& p = patterns();
    QString out = raise_match_ends(with_valid_surrogates(text), p.first_letter);
    out = raise_match_ends(out, p.sentence_start);
    out = raise_match_ends(out, p.line_start);
    return out.replace(p.lone_i, QStringLiteral("I"));
}

QString format_text(const QString& text, FormatFlags flags)
{
    if (text.isEmpty())
        return text;
    QString out = text;
    if (flags.remove_fillers)
        out = _strip_fillers(out);
    if (flags.spoken_commands)
        out = _apply_spoken(out);
    out = _tidy_whitespace(out);
    if (flags.auto_capitalize)
        out = _capitalize(out);
    return out;
}

QString format_with_config(const QString& text, Config& config)
{
    if (text.isEmpty())
        return text;
    if (!config.get_flag("format_enabled"))
        return text.trimmed();
    return format_text(text, FormatFlags{
                                 .auto_capitalize = config.get_flag("auto_capitalize"),
                                 .spoken_commands = config.get_flag("spoken_commands"),
                                 .remove_fillers = config.get_flag("remove_fillers"),
                             });
}

}  // namespace talvoro
