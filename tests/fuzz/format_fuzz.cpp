// Random-input run of the text rules: no crash, the whitespace tidy is idempotent, and the
// promises of each stage hold on whatever it is given. Deterministic for a given seed.
//   format_fuzz [--iterations N] [--seconds S] [--seed K]
// Prints the number of inputs tried; exits 1 at the first broken promise, with the input.
#include "formatting.h"

#include <QRegularExpression>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace talvoro;

namespace {

const std::vector<QString>& tokens()
{
    static const std::vector<QString> t = [] {
        std::vector<QString> v;
        for (const char16_t* s :
             {u"new", u"New", u"NEW", u"line", u"paragraph", u"next", u"bullet", u"point", u"points", u"um",
              u"Umm", u"uh", u"erm", u"hmm", u"hm", u"er", u"ah", u"ahh", u"i", u"I'm", u"i'm", u"i2", u"i_x",
              u"hello", u"world", u"\u00E9lan", u"\u00FCber", u"\u65E5\u672C", u"\u0661", u"\u2160", u"x",
              u" ", u"  ", u"\t", u"\n", u"\n\n\n", u"\r", u"\r\n", u"\u00A0", u"\u2028", u"\u2029", u"\u3000",
              u"\u000B", u"\f", u"\u0085", u"\u200B", u"\u180E", u"\u2003", u",", u".", u"!", u"?", u";", u":",
              u"-", u"...", u"'", u"(", u")", u"_", u"\u0301", u"\U0001F600", u"\U0001D400"})
            v.push_back(QString::fromUtf16(s));
        v.push_back(QString(QChar(0xD800)));
        v.push_back(QString(QChar(0xDFFF)));
        return v;
    }();
    return t;
}

QString random_text(std::mt19937& rng)
{
    const auto& t = tokens();
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<size_t> pick(0, t.size() - 1);
    std::uniform_int_distribution<int> kind(0, 19);
    QString out;
    for (int n = length(rng); n > 0; --n) {
        const int k = kind(rng);
        if (k == 0)
            out += QChar(static_cast<char16_t>(rng() & 0xFFFF));  // any code unit at all
        else if (k == 1)
            out += QChar(u'a' + static_cast<char16_t>(rng() % 26));
        else
            out += t[pick(rng)];
    }
    return out;
}

bool valid_utf16(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        else if (s.at(i).isSurrogate())
            return false;
    }
    return true;
}

const QRegularExpression& rx(int which)
{
    constexpr auto U = QRegularExpression::UseUnicodePropertiesOption;
#define SP "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]"
    static const QRegularExpression r[] = {
        QRegularExpression(QStringLiteral("\\t|  | \\n|\\n |\\n\\n\\n|" SP "[,.!?;:]"), U),  // tidy leftovers
        QRegularExpression(QStringLiteral("\\A[a-z]|[.!?]" SP "+[a-z]|\\n" SP "*[a-z]"), U),  // unraised letters
        QRegularExpression(QStringLiteral("(?<![\\p{L}\\p{N}_])i(?![\\p{L}\\p{N}_])"), U),     // lone "i"
    };
#undef SP
    return r[which];
}

[[noreturn]] void broken(const char* what, const QString& input, const QString& output)
{
    std::printf("BROKEN: %s\n  input:  %s\n  output: %s\n", what, input.toUtf8().toHex(' ').constData(),
                output.toUtf8().toHex(' ').constData());
    std::exit(1);
}

void check(const QString& input)
{
    const QString tidy = _tidy_whitespace(input);
    if (_tidy_whitespace(tidy) != tidy)
        broken("tidy is not idempotent", input, tidy);
    if (tidy != tidy.trimmed())
        broken("tidy left surrounding whitespace", input, tidy);
    if (rx(0).match(tidy).hasMatch())
        broken("tidy left a space run, a spaced line break, three line breaks or space before punctuation",
               input, tidy);
    for (int bits = 0; bits < 8; ++bits) {
        const FormatFlags flags{.auto_capitalize = (bits & 1) != 0,
                                .spoken_commands = (bits & 2) != 0,
                                .remove_fillers = (bits & 4) != 0};
        const QString out = format_text(input, flags);
        if (!valid_utf16(out))
            broken("unpaired surrogate in the output", input, out);
        if (out != out.trimmed())
            broken("format_text left surrounding whitespace", input, out);
        if (flags.auto_capitalize && (rx(1).match(out).hasMatch() || rx(2).match(out).hasMatch()))
            broken("a letter that should be raised is not", input, out);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    long iterations = -1;
    double seconds = -1;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--iterations"))
            iterations = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed"))
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (iterations < 0 && seconds < 0)
        iterations = 10000;
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (;; ++done) {
        if (iterations >= 0 && done >= iterations)
            break;
        if (seconds >= 0 && (done & 255) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
        check(random_text(rng));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("format_fuzz: %ld inputs, seed %u, %.1f s, all promises held\n", done, seed, took);
    return 0;
}
