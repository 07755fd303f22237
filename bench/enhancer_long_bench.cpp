// Prints what enhancing a long dictation costs and how much of it gets polished, on the same run and
// model: the whole text in one completion, piece by piece with the loose reply limit (code points
// plus EXTRA_REPLY_TOKENS, no early end) and piece by piece as the pass runs (the piece's tokens
// plus a margin, ended once the word guard's verdict is known). Time, the share of replies the word
// guard accepted, the tokens the model wrote and the replies ended early, and the sentence marks in
// the result's last words (a small model given the whole text stops punctuating after its first
// lines).
//   enhancer_long_bench [model.gguf] [threads=4]
// The model defaults to $TALVORO_TEST_LLM_360M (the larger instruct file the tests fetch), else
// $TALVORO_TEST_LLM. Dictations of 20, 100 and 500 words, once as a transcript with sentence ends
// and once with no punctuation at all.
#include "bench_support.h"
#include "enhancer.h"
#include "enhancer_llama.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

using namespace talvoro::enhancer;
using talvoro::bench::Clock;
using talvoro::bench::ms_since;

namespace {

// A spoken update of about 520 words, lower-cased as a recognizer without casing gives it.
const char* const DICTATION =
    "good morning everyone this is the weekly update for the platform team. last week we finished the "
    "migration of the billing service to the new cluster and the first numbers look good. response times "
    "went down by about a third and we have not seen a single timeout since tuesday. thanks to sam and "
    "priya for staying late on thursday to watch the switch. there are still two open problems. the first "
    "one is the nightly export which now takes almost twice as long as before because the storage is "
    "further away from the workers. we think we can fix that by moving the export job itself but we need a "
    "day of testing before we try it in production. the second problem is the alerting which sent far too "
    "many messages during the move. most of them were harmless but a few real warnings got lost in the "
    "noise and that is not acceptable. maria has a plan to group the alerts by service and she will show it "
    "on friday. next week the focus is on the mobile release. the designers sent the final screens on "
    "monday and the developers have started on the new settings page. we want the beta in the store by the "
    "end of the month so please tell me early if anything blocks you. testing will start on the twentieth "
    "and we still need volunteers with older phones. if you have one lying around in a drawer please bring "
    "it to the office. on the hiring side we have two candidates for the backend role and one for design. "
    "the interviews are on wednesday and thursday and i would like at least two people from the team in "
    "each of them. please put your name in the shared calendar if you can join. the budget review with "
    "finance is also coming up. we spent a bit more on cloud costs than planned mostly because we ran the "
    "old and the new cluster side by side for three weeks. that was expected and it will go back to normal "
    "this month. i will prepare the slides but i need the cost numbers from each group by monday. one more "
    "thing about the office. the kitchen on the third floor will be closed for repairs from next wednesday "
    "for about ten days. you can use the one on the second floor in the meantime. also the parking garage "
    "will be cleaned on saturday so do not leave your car there over the weekend. finally i want to say "
    "thank you for the work on the migration. it was a long project with a lot of late changes and we "
    "still finished it on time. i know some of you gave up evenings for it and that did not go unnoticed. "
    "let us take a moment on friday afternoon to celebrate with some food in the big meeting room. if you "
    "have any questions about any of this just send me a message or stop by my desk. that is all for today "
    "and have a good week everyone. see you on friday.";

QString first_words(const QString& text, int n)
{
    return text.split(u' ', Qt::SkipEmptyParts).mid(0, n).join(u' ');
}

QString without_punctuation(const QString& text)
{
    QString out = text;
    out.remove(QRegularExpression(QStringLiteral("[.!?,]")));
    return out;
}

// Sentence marks and commas among the last `n` words of `text`.
int marks_in_last_words(const QString& text, int n)
{
    const QStringList words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    int marks = 0;
    for (qsizetype i = std::max<qsizetype>(0, words.size() - n); i < words.size(); ++i)
        for (QChar c : words[i])
            marks += (c == u'.' || c == u'!' || c == u'?' || c == u',') ? 1 : 0;
    return marks;
}

struct Outcome {
    double ms = 0;
    int pieces = 0, accepted = 0, generated = 0, stopped_early = 0;
    QString result;
};

Outcome whole(LanguageModel& llm, const QString& text)
{
    Outcome o;
    const auto t0 = Clock::now();
    const int limit = static_cast<int>(text.toUcs4().size()) + EXTRA_REPLY_TOKENS;
    const QString reply = llm.complete(SYSTEM_PROMPT, text, limit);
    o.ms = ms_since(t0);
    o.pieces = 1;
    o.accepted = _keep_only_transcription(_strip_wrapping_quotes(reply.trimmed()), text).isEmpty() ? 0 : 1;
    o.result = _accept_reply(reply, text);
    o.generated = llm.last_stats().generated_tokens;
    return o;
}

Outcome in_pieces(LanguageModel& llm, const QString& text, const ReplyLimits& limits)
{
    Outcome o;
    PieceTally tally;
    const auto t0 = Clock::now();
    o.result = _enhance_in_pieces(llm, SYSTEM_PROMPT, text, &tally, limits);
    o.ms = ms_since(t0);
    o.pieces = tally.sent;
    o.accepted = tally.accepted;
    o.generated = tally.generated_tokens;
    o.stopped_early = tally.stopped_early;
    return o;
}

void row(const char* how, const Outcome& o, const QString& text)
{
    const int tail = std::min(40, static_cast<int>(text.split(u' ', Qt::SkipEmptyParts).size()));
    std::printf("  %-6s %8.0f ms  %3d/%-3d accepted (%3.0f %%)  %5d tokens written, %2d ended early  "
                "marks in last %d words: %2d (input %2d)  changed: %s\n",
                how, o.ms, o.accepted, o.pieces, o.pieces ? 100.0 * o.accepted / o.pieces : 0.0, o.generated,
                o.stopped_early, tail, marks_in_last_words(o.result, tail), marks_in_last_words(text, tail),
                o.result == text ? "no" : "yes");
}

}  // namespace

int main(int argc, char** argv)
{
    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TALVORO_TEST_LLM_360M");
    if (path.isEmpty())
        path = qEnvironmentVariable("TALVORO_TEST_LLM");
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: enhancer_long_bench model.gguf [threads] (or set TALVORO_TEST_LLM_360M)\n");
        return 2;
    }
    try {
        llama_runtime().bring_up();
        auto llm = llama_runtime().load(path, NO_GPU_LAYERS, threads);
        std::printf("model   %s\n        %s\nthreads %d; pieces of at most %d sentences and %d words\n",
                    llm->describe().c_str(), path.toUtf8().constData(), threads, PIECE_SENTENCES, PIECE_WORDS);
        llm->complete(SYSTEM_PROMPT, QStringLiteral("warm up"), 8);  // the first completion warms buffers
        for (const bool punctuated : {true, false}) {
            std::printf("\n%s\n", punctuated ? "transcript with sentence ends (no commas, no capitals)"
                                             : "transcript without any punctuation");
            for (const int n : {20, 100, 500}) {
                QString text = first_words(QString::fromLatin1(DICTATION), n);
                if (!punctuated)
                    text = without_punctuation(text);
                std::printf("%d words\n", n);
                const Outcome one = whole(*llm, text);
                row("whole", one, text);
                const Outcome loose = in_pieces(*llm, text, {.by_tokens = false, .stop_early = false});
                row("loose", loose, text);
                const Outcome tight = in_pieces(*llm, text, {});
                row("tight", tight, text);
                if (n == 500)
                    std::printf("  whole, last 200 characters: ...%s\n  loose, last 200 characters: ...%s\n"
                                "  tight, last 200 characters: ...%s\n",
                                one.result.right(200).toUtf8().constData(),
                                loose.result.right(200).toUtf8().constData(),
                                tight.result.right(200).toUtf8().constData());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "enhancer_long_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
