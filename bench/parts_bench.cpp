// Decoding in parts at the speaker's pauses. Dictations are made of recorded prompts
// (tests/support/real_speech.h) joined by pauses of 0.3-0.8 s over a quiet room.
//   1. Accuracy: the word error rate of each dictation decoded in parts against one decode of
//      the whole, for every model given (no timing: decoded as fast as the machine goes); they
//      end 0.2 s after the last word.
//   2. Release to text: the dictation arrives in real time, the controller's looker hands it over
//      as it grows, and at its end the whole recording is transcribed as a dictation does it.
//      Their last --tail seconds (12) hold only breaths of 0.3-0.5 s, as read speech has between
//      sentences, and they end --after seconds (0.1) after the last word (the second press).
//      Printed per length: the time from the end of the recording to the text, in one piece
//      (before) and in parts (after), the parts made ahead, the processor time per dictation and
//      the page faults of one in parts, with the allocator set as the program sets it.
//   parts_bench [--models tiny.en,base] [--model base] [--lengths 5,15,30,60,120] [--runs N]
//               [--threads N] [--dictations N] [--tail S] [--after S] [--show] [--skip-accuracy]
//               [--skip-timing] [--skip-whole] [--no-drafts] [--drafted]
// (--dictations: how many long dictations the accuracy is measured on; 4 by default, as the
// figures in the notes so far; --show: the texts of each dictation whose word errors differ;
// --skip-whole: time only the dictations in parts; --no-drafts: the last part decoded from nothing,
// without the known start that drafts of it give.) The timing also prints the word edits of each
// dictation in parts, and the tokens of its last part that a draft gave. --drafted: the accuracy
// of the same dictations through the work ahead as users get the model (8-bit), every part
// starting from its drafts: the recording is looked at every 0.15 s and each look waits for
// the work it started, so that every draft is made; beside it the same weights in parts with no
// draft.
// Run it pinned to the cores it is given (taskset -c 0,1 for 2 threads).
#include "bench_support.h"
#include "hub_client.h"
#include "looked_ahead_dictation.h"
#include "memory_allocator.h"
#include "real_speech.h"
#include "real_time_clip.h"
#include "transcriber.h"
#include "whisper_bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <random>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

struct Dictation {
    AudioBuffer audio;
    QString said;
};

// Prompts from `next` on, joined by pauses of 0.3-0.8 s over room noise, until `seconds` are
// reached; in the last `tail` seconds the pauses are breaths of 0.3-0.5 s only, too short to
// end a part at the speaker's pause. 0.3 s of room before and `after` seconds after.
Dictation make_dictation(const std::vector<test::SpokenPrompt>& set, std::size_t& next, double seconds, std::mt19937& rng,
                         double tail = 0, double after = 0.2)
{
    std::normal_distribution<float> room(0.0f, 0.0005f);
    std::uniform_real_distribution<double> pause(0.3, 0.8);
    std::uniform_real_distribution<double> breath(0.3, 0.5);
    Dictation d;
    auto quiet = [&](double s) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(s * SAMPLE_RATE); ++i)
            d.audio.push_back(room(rng));
    };
    quiet(0.3);
    while (static_cast<double>(d.audio.size()) / SAMPLE_RATE < seconds - 1.0) {
        const test::SpokenPrompt& p = set[next++ % set.size()];
        if (!d.said.isEmpty()) {
            const bool in_tail = static_cast<double>(d.audio.size()) / SAMPLE_RATE >= seconds - tail;
            quiet(in_tail ? breath(rng) : pause(rng));
            d.said += QLatin1Char(' ');
        }
        for (float s : p.samples)
            d.audio.push_back(s + room(rng));
        d.said += p.transcript;
    }
    quiet(after);
    return d;
}

struct Timed {
    double wait_ms = 0;
    double cpu_s = 0;
    long faults = 0;
    int parts = 0, ahead = 0;
    double last_part_s = 0;
    int known_start = 0;
    QString text;
};

// A text against what was said: its word edits are added to `edits`.
struct Scored {
    const char* what;
    const QString& text;
    int& edits;
};

// Both texts' edits added in; with `show`, both texts when their edits differ.
void count_edits(const QString& said, Scored a, Scored b, bool show)
{
    const QStringList ref = test::prompt_words(said);
    const int ea = test::word_edits(ref, test::prompt_words(a.text));
    const int eb = test::word_edits(ref, test::prompt_words(b.text));
    a.edits += ea;
    b.edits += eb;
    if (show && ea != eb)
        std::printf("    said:     %s\n    %-9s (%d): %s\n    %-9s (%d): %s\n", qPrintable(said), a.what, ea, qPrintable(a.text),
                    b.what, eb, qPrintable(b.text));
}

// The text of `audio` through the work ahead, each look waiting for the work it started.
QString dictate_drafted(Transcriber& t, const AudioBuffer& audio)
{
    t.open_ahead();
    const auto step = static_cast<std::size_t>(0.15 * SAMPLE_RATE);
    for (std::size_t n = step; n <= audio.size(); n += step) {
        t.look_ahead(AudioBuffer(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(n)), QStringLiteral("en"), true, QString());
        t.wait_ahead(n, std::chrono::minutes(5));
    }
    t.close_ahead(true);
    return t.transcribe(audio, QStringLiteral("en"), true, QString());
}

Timed dictate(Transcriber& t, const AudioBuffer& audio)
{
    test::RealTimeClip mic(audio);
    Timed r;
    const double cpu0 = cpu_seconds();
    const long faults0 = minor_faults();
    const LookedAhead done = dictate_looking_ahead(t, mic);
    r.text = done.text;
    r.wait_ms = done.wait_ms;
    r.cpu_s = cpu_seconds() - cpu0;
    r.faults = minor_faults() - faults0;
    const TranscriptionTrace trace = t.last_trace();
    r.parts = trace.parts;
    r.ahead = trace.parts_made_ahead;
    r.last_part_s = trace.last_part_seconds;
    r.known_start = trace.known_start_tokens;
    t.model()->settle();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    tune_memory_allocator();  // as the program does, before any thread starts
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QStringList models = option(args, "--models", "tiny.en,base").split(',', Qt::SkipEmptyParts);
    const QString timed_model = option(args, "--model", "base");
    const QStringList lengths = option(args, "--lengths", "5,15,30,60,120").split(',', Qt::SkipEmptyParts);
    const int runs = std::max(1, option(args, "--runs", "1").toInt());
    const int threads = option(args, "--threads", "2").toInt();
    const double tail = option(args, "--tail", "12").toDouble();
    const double press_after = option(args, "--after", "0.1").toDouble();
    const bool skip_whole = args.contains("--skip-whole");
    const QString vad = test_model("for-tests-silero-v6.2.0-ggml.bin");
    QString why;
    const std::vector<test::SpokenPrompt> set = test::real_speech_set(&why);
    if (set.empty() || vad.isEmpty()) {
        std::fprintf(stderr, "parts_bench: %s\n", set.empty() ? qPrintable(why) : "no voice-activity model");
        return 2;
    }
    try {
        quiet_engine_logs();
        print_machine();
        std::printf("usable processors: %d; threads: %d\n", _default_threads(), threads);
        std::mt19937 rng(7);

        if (!args.contains("--skip-accuracy")) {
            std::vector<Dictation> long_ones;
            std::size_t next = 0;
            const int dictations = std::max(1, option(args, "--dictations", "4").toInt());
            for (int i = 0; i < dictations; ++i)
                long_ones.push_back(make_dictation(set, next, 60, rng));
            std::printf("\naccuracy: %zu dictations of about 60 s (%zu prompts, pauses 0.3-0.8 s)\n", long_ones.size(), next);
            for (const QString& name : models) {
                const QString path = trained_weights(name);
                if (path.isEmpty())
                    continue;
                BenchModels m = load_bench_models(path);
                m.ours->vad_path = vad;
                int words = 0, whole_edits = 0, part_edits = 0, parts = 0;
                double whole_ms = 0, part_ms = 0;
                for (const Dictation& d : long_ones) {
                    const QStringList ref = test::prompt_words(d.said);
                    TranscribeTuning whole;
                    whole.in_parts = false;
                    auto t0 = Clock::now();
                    const QString a = transcribe_with(*m.ours, d.audio, QStringLiteral("en"), vad, {}, threads, whole);
                    whole_ms += ms_since(t0);
                    TranscriptionTrace trace;
                    TranscribeTuning in_parts;
                    in_parts.trace = &trace;
                    t0 = Clock::now();
                    const QString b = transcribe_with(*m.ours, d.audio, QStringLiteral("en"), vad, {}, threads, in_parts);
                    part_ms += ms_since(t0);
                    parts += trace.parts;
                    words += static_cast<int>(ref.size());
                    count_edits(d.said, {"one piece", a, whole_edits}, {"in parts", b, part_edits}, args.contains("--show"));
                }
                std::printf("  %-8s %d words: WER %.2f %% in one piece (%.0f ms), %.2f %% in %d parts (%.0f ms)\n",
                            qPrintable(name), words, 100.0 * whole_edits / words, whole_ms, 100.0 * part_edits / words,
                            parts, part_ms);
                if (!args.contains("--drafted"))
                    continue;
                QTemporaryDir cache;
                offline_cache_with(cache.path(), name, path, vad);
                Transcriber t(name, QStringLiteral("cpu"), QStringLiteral("int8"));
                t.n_threads = threads;
                t.load();
                int plain_edits = 0, drafted_edits = 0;
                for (const Dictation& d : long_ones) {
                    const QString a = t.transcribe(d.audio, QStringLiteral("en"), true, QString());
                    const QString b = dictate_drafted(t, d.audio);
                    count_edits(d.said, {"in parts", a, plain_edits}, {"drafted", b, drafted_edits}, args.contains("--show"));
                }
                std::printf("  %-8s as users get it: WER %.2f %% in parts, %.2f %% with drafts\n", qPrintable(name),
                            100.0 * plain_edits / words, 100.0 * drafted_edits / words);
            }
        }

        if (!args.contains("--skip-timing")) {
            const QString path = trained_weights(timed_model);
            if (path.isEmpty())
                throw std::runtime_error("no trained weights for " + timed_model.toStdString());
            QTemporaryDir cache;
            offline_cache_with(cache.path(), timed_model, path, vad);
            Transcriber t(timed_model, QStringLiteral("cpu"), QStringLiteral("int8"));
            t.n_threads = threads;
            t.drafts = !args.contains("--no-drafts");
            t.load();
            std::printf("\nrelease to text (%s, %d threads, real time, breaths only in the last %.0f s, %.1f s pause "
                        "before the press; median of %d):\n",
                        qPrintable(timed_model), threads, tail, press_after, runs);
            std::printf("%8s %14s %14s %12s %10s %16s %16s %12s %8s  %s\n", "length", "before ms", "after ms", "parts ahead",
                        "last part", "CPU s before/after", "faults after", "edits/words", "known", "same words");
            std::size_t next = 0;
            for (const QString& length : lengths) {
                const Dictation d = make_dictation(set, next, length.toDouble(), rng, tail, press_after);
                std::vector<double> before, after, cpu_before, cpu_after, faults_after;
                int parts = 0, ahead = 0;
                double last_part_s = 0;
                bool same = true;
                int edits = 0, words = 0, known = 0;
                const QStringList said = test::prompt_words(d.said);
                for (int i = 0; i < runs; ++i) {
                    t.in_parts = false;
                    const Timed a = skip_whole ? Timed{} : dictate(t, d.audio);
                    t.in_parts = true;
                    const Timed b = dictate(t, d.audio);
                    before.push_back(a.wait_ms);
                    after.push_back(b.wait_ms);
                    cpu_before.push_back(a.cpu_s);
                    cpu_after.push_back(b.cpu_s);
                    faults_after.push_back(static_cast<double>(b.faults));
                    parts = b.parts;
                    ahead = b.ahead;
                    last_part_s = b.last_part_s;
                    const int b_edits = test::word_edits(said, test::prompt_words(b.text));
                    edits += b_edits;
                    if (args.contains("--show") && b_edits > 0)
                        std::printf("    said:     %s\n    in parts (%d): %s\n", qPrintable(d.said), b_edits, qPrintable(b.text));
                    words += static_cast<int>(said.size());
                    known = b.known_start;
                    same = same && (skip_whole || test::prompt_words(a.text) == test::prompt_words(b.text));
                }
                std::printf("%7.0fs %14.0f %14.0f %9d/%-2d %9.1fs %8.1f/%-7.1f %16.0f %6d/%-5d %8d  %s\n",
                            static_cast<double>(d.audio.size()) / SAMPLE_RATE, median(before), median(after), ahead,
                            parts, last_part_s, median(cpu_before), median(cpu_after), median(faults_after), edits, words,
                            known, same ? "yes" : "no (see accuracy)");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "parts_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
