// Figures for the text rules and the local records: time per format_text call on a typical
// dictation, per history add with a full 50-entry file, per transcript append.
//   records_bench [rounds]
#include "formatting.h"
#include "history.h"
#include "output_archive.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace talvoro;

namespace {

// Times three operations with one helper, which calls a function in a loop on a steady clock and
// returns the mean microseconds per call. main first formats a fixed dictation in memory, then
// adds to a history file and appends transcripts, both in a temporary folder that is removed when
// main returns.
template <typename F>
double micros_per_call(int rounds, F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f(i);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    const QString dictation = QStringLiteral(
        "um so i think , uh, we should ship it new line the build is green new paragraph "
        "bullet point tests pass bullet point docs are done. thanks everyone i'll follow up "
        "tomorrow with the numbers   and the plan ?");
    // Volatile, so the compiler must keep each store of the result's size and can't drop it as
    // unused.
    volatile qsizetype sink = 0;
    std::printf("format_text, %lld chars, all stages: %.1f us/call\n", static_cast<long long>(dictation.size()),
                micros_per_call(rounds, [&](int) { sink = sink + format_text(dictation, {.remove_fillers = true}).size(); }));

    QTemporaryDir dir;
    History history(QDir(dir.path()).filePath(QStringLiteral("history.json")));
    // Fills the history to its limit before the timing starts, so that the adds below are measured
    // at full size.
    for (int i = 0; i < History::MAX_ENTRIES; ++i)
        history.add(dictation);
    // The file operations get a tenth of the rounds, but at least one: 2000 gives 200, 5 gives 1.
    const int add_rounds = rounds / 10 > 0 ? rounds / 10 : 1;
    // The round number on the end makes each added text different from the others.
    std::printf("History::add with %d entries of %lld chars (atomic rewrite): %.1f us/call\n", History::MAX_ENTRIES,
                static_cast<long long>(dictation.size()),
                micros_per_call(add_rounds, [&](int i) { history.add(dictation + QString::number(i)); }));

    const QString folder = QDir(dir.path()).filePath(QStringLiteral("archive"));
    // Read once, so every append is given the same time and the clock call stays out of the
    // figure.
    const QDateTime now = QDateTime::currentDateTime();
    std::printf("save_transcript append: %.1f us/call\n",
                micros_per_call(add_rounds, [&](int) { save_transcript_to(folder, dictation, [&] { return now; }); }));
    return 0;
}
