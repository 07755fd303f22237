// Resident memory over a day's dictations. Dictations of 5-60 s of recorded prompts
// (tests/support/real_speech.h) go through the path the program takes: the recording arrives
// as it is spoken (or --speed times faster), the controller's looker hands it to the work ahead,
// and at its end the whole recording is transcribed. Printed: resident memory after the load,
// after every --every dictations (with the median wait after the press and page faults of
// those), and after --idle seconds without any.
//   memory_bench [--model base] [--dictations 100] [--every 10] [--speed 1] [--threads 2]
//                [--idle 30] [--seed 11] [--plain-allocator]
// (--plain-allocator: without the allocator's settings the program makes at start-up, to compare.)
// Run it pinned to the cores it is given (taskset -c 0,1 for 2 threads).
#include "bench_support.h"
#include "hub_client.h"
#include "looked_ahead_dictation.h"
#include "memory_allocator.h"
#include "real_speech.h"
#include "real_time_clip.h"
#include "transcriber.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstring>
#include <malloc.h>
#include <random>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

// Prompts taken in turn from `next`, each after a pause of 0.3-1.2 s of room noise, until the
// recording holds `seconds`; the press comes 0.2 s after the last word.
AudioBuffer spoken_recording(const std::vector<test::SpokenPrompt>& set, std::size_t& next, double seconds, std::mt19937& rng)
{
    std::normal_distribution<float> room(0.0f, 0.0005f);
    std::uniform_real_distribution<double> pause_s(0.3, 1.2);
    AudioBuffer out;
    const auto add_room = [&](double s) {
        out.resize(out.size() + static_cast<std::size_t>(s * SAMPLE_RATE));
        std::generate(out.end() - static_cast<std::ptrdiff_t>(s * SAMPLE_RATE), out.end(), [&] { return room(rng); });
    };
    do {
        add_room(pause_s(rng));
        const AudioBuffer& words = set[next++ % set.size()].samples;
        const std::size_t at = out.size();
        out.insert(out.end(), words.begin(), words.end());
        std::transform(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                       [&](float s) { return s + room(rng); });
    } while (static_cast<double>(out.size()) / SAMPLE_RATE < seconds - 0.2);
    add_room(0.2);
    return out;
}

// One dictation as the controller runs it; the wait after the press, in ms.
double dictate(Transcriber& t, const AudioBuffer& audio, double speed)
{
    test::RealTimeClip mic(audio);
    mic.set_pace(speed, {SAMPLE_RATE / 100});  // blocks of 10 ms, as a sound device delivers them
    return dictate_looking_ahead(t, mic).wait_ms;
}

void print_memory(const QString& when, double wait_ms = -1, double faults = -1)
{
    const struct mallinfo2 m = mallinfo2();
    const double mib = 1024.0 * 1024.0;
    std::printf("%-22s RSS %7.1f MiB   heap in use %7.1f, free in heap %7.1f, mapped %7.1f MiB", qPrintable(when), status_mib("VmRSS:"),
                static_cast<double>(m.uordblks) / mib, static_cast<double>(m.fordblks) / mib,
                static_cast<double>(m.hblkhd) / mib);
    if (wait_ms >= 0)
        std::printf("   median wait %5.0f ms", wait_ms);
    if (faults >= 0)
        std::printf(", %7.0f page faults a dictation", faults);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    bool plain_allocator = false;
    for (int i = 1; i < argc; ++i)
        plain_allocator = plain_allocator || std::strcmp(argv[i], "--plain-allocator") == 0;
    if (!plain_allocator)
        tune_memory_allocator();  // as the program does, before any thread starts
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString model = option(args, "--model", "base");
    const int dictations = std::max(1, option(args, "--dictations", "100").toInt());
    const int every = std::max(1, option(args, "--every", "10").toInt());
    const double speed = std::max(0.1, option(args, "--speed", "1").toDouble());
    const int threads = option(args, "--threads", "2").toInt();
    const int idle_s = std::max(0, option(args, "--idle", "30").toInt());
    const QString vad = test_model("for-tests-silero-v6.2.0-ggml.bin");
    const QString weights = trained_weights(model);
    QString why;
    const std::vector<test::SpokenPrompt> set = test::real_speech_set(&why);
    if (set.empty() || vad.isEmpty() || weights.isEmpty()) {
        std::fprintf(stderr, "memory_bench: %s\n",
                     set.empty() ? qPrintable(why) : vad.isEmpty() ? "no voice-activity model" : "no trained weights for the model");
        return 2;
    }
    try {
        quiet_engine_logs();
        print_machine();
        std::printf("model %s (%s), %d threads, %d dictations of 5-60 s at %.1fx the speed of speech, %s\n",
                    qPrintable(model), qPrintable(describe_model(weights)), threads, dictations, speed,
                    plain_allocator ? "the allocator as it comes" : "the allocator as the program sets it");
        QTemporaryDir cache;
        offline_cache_with(cache.path(), model, weights, vad);
        print_memory("before the load");
        Transcriber t(model, QStringLiteral("cpu"), QStringLiteral("int8"));
        t.n_threads = threads;
        t.load();
        t.model()->settle();
        print_memory("after the load");

        std::mt19937 rng(static_cast<unsigned>(option(args, "--seed", "11").toInt()));
        std::uniform_real_distribution<double> length_s(5, 60);
        std::size_t next = 0;
        std::vector<double> waits, faults;
        for (int i = 1; i <= dictations; ++i) {
            const long faults0 = minor_faults();
            waits.push_back(dictate(t, spoken_recording(set, next, length_s(rng), rng), speed));
            t.model()->settle();
            faults.push_back(static_cast<double>(minor_faults() - faults0));
            if (i % every == 0 || i == dictations) {
                print_memory(QStringLiteral("after %1 dictations").arg(i), median(waits), median(faults));
                waits.clear();
                faults.clear();
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(idle_s));
        print_memory(QStringLiteral("idle %1 s after").arg(idle_s));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "memory_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
