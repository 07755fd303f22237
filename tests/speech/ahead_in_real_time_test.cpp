// A long dictation of recorded speech arriving in real time, as the program records it: the
// microphone hands it over in uneven blocks, faster or slower than it was spoken, the looker hands
// the recording so far to the work ahead as it grows, the press comes at varied times after the
// last word, and on a busy machine the work ahead falls behind the speaker. However the parts are
// cut and whichever were made ahead, each word is delivered once: the text is the text of the
// same recording transcribed with no work ahead (from small up its words: drafts may change a
// full stop or a capital).
#include "cache_link.h"
#include "hub_client.h"
#include "look_ahead.h"
#include "processor_cores.h"
#include "real_speech.h"
#include "real_time_clip.h"
#include "room_noise.h"
#include "test_support.h"
#include "transcriber.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <random>
#include <thread>

using namespace talvoro;
using test::ScopedEnv;

namespace {

// Threads that keep every core the process may use busy while they live: decodes ahead then run
// at a fraction of their speed, as on a machine that is doing something else.
class BusyCores {
public:
    BusyCores()
    {
        for (int i = 0; i < 2 * usable_cores(); ++i)
            _threads.emplace_back([this] {
                volatile std::uint64_t spin = 0;
                while (!_done.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyCores()
    {
        _done = true;
        for (std::thread& t : _threads)
            t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> _done{false};
    std::vector<std::thread> _threads;
};

struct Reading {
    AudioBuffer audio;
    QString said;
};

// Recorded prompts read one after another over a quiet room, until `seconds`: between them a
// breath (0.3-0.5 s) or now and then a pause that ends a part (0.7-1.0 s); the recording ends
// `after` seconds after the last prompt, or inside it when below 0 (the press cuts the last
// words, so the last part cannot have been made ahead). The prompts are taken far apart in the set, whose
// neighbours often say nearly the same.
Reading read_aloud(const std::vector<test::SpokenPrompt>& set, std::size_t first, double seconds, double after, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> breath(0.3, 0.5), pause(0.7, 1.0);
    Reading out{test::room(0.3, seed), {}};
    for (std::size_t i = first; static_cast<double>(out.audio.size()) / SAMPLE_RATE < seconds; ++i) {
        if (i > first) {
            const AudioBuffer gap = test::room(i % 3 == 0 ? pause(rng) : breath(rng), seed + static_cast<unsigned>(i));
            out.audio.insert(out.audio.end(), gap.begin(), gap.end());
        }
        const test::SpokenPrompt& prompt = set[(first + 37 * (i - first)) % set.size()];
        const AudioBuffer noise =
            test::room(static_cast<double>(prompt.samples.size()) / SAMPLE_RATE, seed + 1000 + static_cast<unsigned>(i));
        for (std::size_t k = 0; k < prompt.samples.size(); ++k)
            out.audio.push_back(prompt.samples[k] + noise[k]);
        out.said += QLatin1Char(' ') + prompt.transcript;
    }
    if (after < 0) {
        out.audio.resize(out.audio.size() - static_cast<std::size_t>(-after * SAMPLE_RATE));
    } else {
        const AudioBuffer tail = test::room(after, seed + 7);
        out.audio.insert(out.audio.end(), tail.begin(), tail.end());
    }
    return out;
}

// The runs of six words that `text` holds more than once and more often than `said` does: words
// delivered twice. (Shorter runs come twice where the model mishears one of two prompts that
// differ in a word.)
QStringList repeated_runs(const QString& text, const QString& said)
{
    constexpr qsizetype RUN = 6;
    const auto runs = [](const QString& t) {
        const QStringList w = test::prompt_words(t);
        std::map<QString, int> n;
        for (qsizetype i = 0; i + RUN <= w.size(); ++i)
            ++n[w.mid(i, RUN).join(QLatin1Char(' '))];
        return n;
    };
    const std::map<QString, int> got = runs(text);
    std::map<QString, int> want = runs(said);
    QStringList out;
    for (const auto& [run, n] : got)
        if (n > 1 && n > want[run])
            out << run;
    return out;
}

struct Weights {
    const char* file;
    const char* name;     // the size the file stands for
    const char* compute;
    // The text equals that of one transcription to the letter. From small up the part the
    // speaker is still in is drafted, and its decode starts from the draft: the words are the
    // same, the punctuation and capitals may not be.
    bool same_letters;
};

class AheadInRealTime : public ::testing::TestWithParam<Weights> {
protected:
    void SetUp() override
    {
        const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR");
        const QString weights = QDir(dir).filePath(QLatin1String(GetParam().file));
        if (dir.isEmpty() || !QFileInfo(weights).isFile())
            GTEST_SKIP() << "no trained weights " << GetParam().file << " in TALVORO_TEST_WHISPER_DIR "
                         << "(tests/support/fetch_test_whisper.sh fetches them)";
        const QString vad = test::test_model("for-tests-silero-v6.2.0-ggml.bin");
        if (vad.isEmpty())
            GTEST_SKIP() << "needs the Silero test model; " << test::NO_TEST_MODELS;
        QString why;
        set = test::real_speech_set(&why);
        if (set.empty())
            GTEST_SKIP() << why.toStdString();
        const QString name = QLatin1String(GetParam().name);
        const QString compute = QLatin1String(GetParam().compute);
        // The weights as the size's file in a cache of its own; an English-only size makes its
        // 8-bit file from them as the program does after a download.
        const ModelFileRef ref = model_file_ref(name, compute);
        test::link_into_cache(hub::repo_folder(ref.repo, cache.path()), ref.filename, weights);
        test::link_into_cache(hub::repo_folder(VAD_REPO, cache.path()), VAD_FILE, vad);
        transcriber = std::make_unique<Transcriber>(name, QStringLiteral("cpu"), compute);
        transcriber->n_threads = 2;
        transcriber->load();
    }

    QTemporaryDir cache;
    ScopedEnv cache_env{"HF_HUB_CACHE", cache.path().toUtf8()};
    ScopedEnv home_env{"HF_HOME", std::nullopt};
    ScopedEnv offline{"HF_HUB_OFFLINE", QByteArray("1")};
    std::vector<test::SpokenPrompt> set;
    std::unique_ptr<Transcriber> transcriber;
};

struct Pace {
    double seconds;                   // the dictation's length
    double speed;                     // how fast it arrives, against the speaker's pace
    std::vector<std::size_t> blocks;  // the sound device's blocks, in turn
    double after;                     // the press, after the last prompt (below 0: within it)
    bool busy;                        // the machine is busy while recording: the work ahead lags
};

// The dictation of `recording` as the program runs it; the text at the press.
QString dictate(Transcriber& t, const AudioBuffer& recording, const Pace& pace)
{
    test::RealTimeClip mic(recording);
    mic.set_pace(pace.speed, pace.blocks);
    t.open_ahead();
    mic.start();
    auto looker = std::make_unique<AheadLooker>(mic, t, QStringLiteral("en"), true, QString());
    {
        std::optional<BusyCores> busy;
        if (pace.busy)
            busy.emplace();
        std::this_thread::sleep_for(std::chrono::duration<double>(mic.arriving_seconds()));
    }
    const AudioBuffer all = mic.stop();
    looker->stop();
    t.close_ahead(true);
    QString text = t.transcribe(all, QStringLiteral("en"), true, QString());
    looker.reset();
    return text;
}

void each_word_once(Transcriber& t, const std::vector<test::SpokenPrompt>& set, const std::vector<Pace>& paces,
                    bool same_letters)
{
    int parts = 0, made_ahead = 0;
    for (std::size_t i = 0; i < paces.size(); ++i) {
        const Pace& pace = paces[i];
        const Reading reading = read_aloud(set, 7 * i, pace.seconds, pace.after, static_cast<unsigned>(100 + i));
        const AudioBuffer& recording = reading.audio;
        const QString expected = t.transcribe(recording, QStringLiteral("en"), true, QString());
        ASSERT_FALSE(t.last_trace().made_ahead);
        ASSERT_GE(t.last_trace().parts, 3) << "too few parts to show how parts made ahead are joined";
        const QString got = dictate(t, recording, pace);
        const TranscriptionTrace trace = t.last_trace();
        const QString got_as = same_letters ? got : test::prompt_words(got).join(QLatin1Char(' '));
        const QString expected_as = same_letters ? expected : test::prompt_words(expected).join(QLatin1Char(' '));
        EXPECT_EQ(got_as, expected_as) << "at " << pace.speed << "x, press " << pace.after << " s after the last prompt"
                                 << (pace.busy ? ", on a busy machine" : "") << "; " << trace.parts_made_ahead << " of "
                                 << trace.parts << " parts made ahead";
        const QStringList twice = repeated_runs(got, reading.said);
        EXPECT_TRUE(twice.isEmpty()) << "delivered twice: " << twice.join(QLatin1String(" | ")).toStdString() << "\n"
                                     << got.toStdString();
        parts += trace.parts;
        made_ahead += trace.parts_made_ahead;
    }
    // Both ways of getting a part's text were taken (a press within the last words leaves the last
    // part to the press): else the joining was not tried.
    EXPECT_GT(made_ahead, 0) << "no part was made ahead";
    EXPECT_LT(made_ahead, parts) << "every part was made ahead";
}

TEST_P(AheadInRealTime, EachWordIsDeliveredOnceAtAnyPace)
{
    if (QLatin1String(GetParam().name) == QLatin1String("tiny.en")) {
        each_word_once(*transcriber, set,
                       {
                           {30, 1.0, {480, 1024, 160, 2048, 333}, 0.1, false},
                           {30, 0.8, {4096, 256}, 0.35, true},
                           {45, 3.0, {800, 1601}, 0.1, false},
                           {45, 4.0, {512}, 0.6, true},
                           {30, 2.0, {1024, 77}, -0.4, true},
                       },
                       GetParam().same_letters);
    } else {
        // The larger sizes cut parts at breaths, so more of them meet the press half done.
        each_word_once(*transcriber, set,
                       {
                           {20, 1.5, {480, 1024, 160, 2048, 333}, 0.1, true},
                           {20, 3.0, {2048, 512}, -0.4, false},
                       },
                       GetParam().same_letters);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, AheadInRealTime,
                         ::testing::Values(Weights{"ggml-tiny.en.bin", "tiny.en", "int8", true},
                                           Weights{"ggml-small.en.bin", "small.en", "int8", false}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

}  // namespace
