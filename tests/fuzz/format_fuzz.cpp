// Random-input run of the text rules: no crash, the whitespace tidy is idempotent, and the
// promises of each stage hold on whatever it is given. Deterministic for a given seed.
//   format_fuzz [--iterations N] [--seconds S] [--seed K]
// Prints the number of inputs tried; exits 1 at the first broken promise, with the input.
#include "format_promises.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace talvoro;

namespace {

// Pieces aimed at the edges of the rules: command and filler words in several cases, near misses
// such as "i2" and "i_x", many kinds of spaces and line breaks, and characters that take two code
// units.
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
    // Of the twenty values, 0 gives an arbitrary code unit, 1 a letter from a to z and the other
    // eighteen a token, so about nine pieces in ten come from the list.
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

void check(const QString& input)
{
    if (const auto broken = fuzz::broken_format_promise(input)) {
        // Printed as hex of the UTF-8, since the spaces and line breaks that matter here could not
        // be told apart on a terminal.
        std::printf("BROKEN: %s\n  input:  %s\n  output: %s\n", broken->what, input.toUtf8().toHex(' ').constData(),
                    broken->output.toUtf8().toHex(' ').constData());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    long iterations = -1;
    double seconds = -1;
    unsigned seed = 1;
    // Names and values are read in pairs: an unknown name is skipped with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--iterations"))
            iterations = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed"))
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    // With --seconds alone the count stays negative, which means no limit; with both given,
    // whichever is reached first ends the run.
    if (iterations < 0 && seconds < 0)
        iterations = 10000;
    std::mt19937 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (;; ++done) {
        if (iterations >= 0 && done >= iterations)
            break;
        // The clock is read once every 256 inputs, so a run may go somewhat past its time; 0
        // seconds stops before the first input.
        if (seconds >= 0 && (done & 255) == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
            break;
        check(random_text(rng));
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("format_fuzz: %ld inputs, seed %u, %.1f s, all promises held\n", done, seed, took);
    return 0;
}
