// Short dictations and audio without speech with trained weights (tests/support/fetch_test_whisper.sh):
// the word error rate of the short window against the full one, and how often audio without
// speech still gives text.
#include "espeak_speech.h"
#include "no_speech_clips.h"
#include "speech_test_support.h"
#include "transcriber.h"
#include "word_errors.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <whisper.h>

using namespace talvoro;

namespace {

// ---- with trained weights ---------------------------------------------------------------------

QString trained(const char* file)
{
    const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR");
    const QString path = QDir(dir).filePath(QLatin1String(file));
    // An unset variable gives an empty `dir`, and QDir takes an empty path as the current
    // directory. The emptiness check keeps a file of the same name there from being picked up. An
    // empty result tells SetUp to skip.
    return !dir.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}


// `text` is the reference that word errors are counted against, `audio` the recording of it.
struct Spoken {
    QString text;
    AudioBuffer audio;
};

// Sentences spoken by espeak-ng (espeak_speech.h), with jfk.wav first.
std::vector<Spoken> speech_set(QString* why)
{
    std::vector<Spoken> out;
    // The clip is left out when the file is not there, so tests that use the set check its size
    // and do not count on jfk being first.
    const QString wav = test::test_data("jfk.wav");
    if (!wav.isEmpty())
        out.push_back({QStringLiteral("And so my fellow Americans, ask not what your country can do for you, ask what "
                                      "you can do for your country."),
                       test::read_wav(wav)});
    static const char* const SENTENCES[] = {
        "Please schedule the meeting for Tuesday at ten.",
        "The quick brown fox jumps over the lazy dog.",
        "Send the report to the whole team before lunch.",
        "I think we should buy more coffee for the office.",
        "Remember to call your mother on her birthday next week.",
        "Open the window, it is getting warm in here.",
        "The weather today is sunny with a light breeze, and tomorrow it will rain.",
        "Our flight leaves at seven in the morning, so we need to be at the airport by five.",
    };
    for (const char* sentence : SENTENCES) {
        std::optional<AudioBuffer> audio = test::espeak_say(QString::fromLatin1(sentence), why);
        // The first sentence that can't be spoken ends the set early. If that is the very first
        // one, at most jfk is in it, which is why callers skip below two clips and show `why`.
        if (!audio)
            return out;
        out.push_back({QString::fromLatin1(sentence), std::move(*audio)});
    }
    return out;
}

// Runs every test once per weights file. SetUp loads the model anew for each test, and a skip or a
// fatal failure there keeps the test body from running. `trace` is shared by all runs of a test,
// so it must be read before the next call of `run`.
class Trained : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const QString path = trained(GetParam());
        if (path.isEmpty())
            GTEST_SKIP() << "no trained weights " << GetParam() << " in TALVORO_TEST_WHISPER_DIR "
                         << "(tests/support/fetch_test_whisper.sh fetches them)";
        vad = test::test_model("for-tests-silero-v6.2.0-ggml.bin");
        if (vad.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
        quiet_engine_logs();
        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        // This call makes the context without a decoding state, so `model` holds the weights alone
        // when it goes to `transcribe_with`.
        model.ctx = whisper_init_from_file_with_params_no_state(path.toUtf8().constData(), cp);
        ASSERT_NE(model.ctx, nullptr);
    }
    QString run(const AudioBuffer& audio, const std::optional<QString>& vad_path, const QString& prompt = {},
                TranscribeTuning tuning = {})
    {
        // `tuning` is a copy, so the caller's object keeps its own trace pointer and can be passed
        // again, as `full` is for each clip.
        tuning.trace = &trace;
        return transcribe_with(model, audio, QStringLiteral("en"), vad_path, prompt, 2, tuning);
    }
    LoadedModel model;
    QString vad;
    TranscriptionTrace trace;
};

// Decodes each clip twice, once as a baseline and once with the default tuning, and compares the
// two word error rates over the whole set.
TEST_P(Trained, TheShortWindowLosesNoWords)
{
    QString why;
    const std::vector<Spoken> set = speech_set(&why);
    if (set.size() < 2)
        GTEST_SKIP() << why.toStdString();
    TranscribeTuning full;
    // The baseline has the shrinking and the guards both off; the run it is compared with takes
    // the defaults for both.
    full.shrink_window = false;
    full.guards = false;
    int ref_words = 0, errors_full = 0, errors_short = 0;
    for (const Spoken& s : set) {
        const QStringList ref = test::spoken_words(s.text);
        const QString before = run(s.audio, vad, {}, full);
        // This run must come second: the checks on `trace` below are about the short window, and
        // the baseline run writes to the same trace.
        const QString now = run(s.audio, vad);
        // On the tiny sizes the parts before the last have the full window.
        EXPECT_GT(trace.last_window, 0) << "every clip is shorter than 28 s";
        // A retry would mean that the text came from the full window after all, and the comparison
        // would say nothing about the short one.
        EXPECT_FALSE(trace.full_window_retry) << s.text.toStdString();
        EXPECT_FALSE(now.isEmpty()) << "speech lost: " << s.text.toStdString();
        // Words and errors are summed over all clips before dividing, so a long sentence weighs
        // more than a short one.
        ref_words += static_cast<int>(ref.size());
        errors_full += test::word_edits(ref, test::spoken_words(before));
        errors_short += test::word_edits(ref, test::spoken_words(now));
        std::printf("  %-60s | full: %s | short (%d): %s\n", qPrintable(s.text.left(60)), qPrintable(before),
                    trace.first_window, qPrintable(now));
    }
    const double wer_full = 100.0 * errors_full / ref_words, wer_short = 100.0 * errors_short / ref_words;
    std::printf("%s: %zu clips, %d words: WER %.2f %% with the full window, %.2f %% with the short one\n", GetParam(),
                set.size(), ref_words, wer_full, wer_short);
    // The whole set has about 109 reference words, so one word is about 0.92 points. The margin of
    // 0.5 is less than that: a single error more than the baseline already fails.
    EXPECT_LE(wer_short, wer_full + 0.5);
}

TEST_P(Trained, SpeechFollowedBySilenceOrNoiseGetsNoInventedTail)
{
    QString why;
    std::vector<Spoken> set = speech_set(&why);
    // `resize` would fill a smaller set up with empty entries, so the size is checked first.
    if (set.size() < 4)
        GTEST_SKIP() << why.toStdString();
    set.resize(4);
    test::ClipMaker m(11);
    int clean_words = 0, extra_words = 0;
    for (const Spoken& s : set) {
        // The reference is what the model writes for the clip alone, not the spoken sentence. A
        // word it mishears both times is then not blamed on the tail.
        const QStringList clean = test::spoken_words(run(s.audio, vad));
        for (const AudioBuffer& tail : {m.pink(4.0, -50), m.hum(4.0, 50, -45)}) {
            AudioBuffer audio = s.audio;
            audio.insert(audio.end(), tail.begin(), tail.end());
            const QStringList got = test::spoken_words(run(audio, vad));
            // Added once per tail, so each clip's words count twice, to match `extra_words`, which
            // also sums over both tails.
            clean_words += static_cast<int>(clean.size());
            // The sizes are signed, and a shorter text counts as 0 so that it can't offset a
            // longer one: with 8 clean words, 10 words add 2 and 7 words add nothing.
            extra_words += std::max(0, static_cast<int>(got.size() - clean.size()));
            EXPECT_LE(got.size(), clean.size()) << s.text.toStdString() << " -> " << got.join(' ').toStdString();
            // The size check above sees added words only. This one also catches words that the
            // tail changed or lost, and allows one.
            EXPECT_LE(test::word_edits(clean, got), 1) << s.text.toStdString() << " -> " << got.join(' ').toStdString();
        }
    }
    std::printf("%s: %d words of speech followed by noise, %d words more in the text\n", GetParam(), clean_words,
                extra_words);
}

TEST_P(Trained, AudioWithoutSpeechGivesNoText)
{
    const auto clips = test::no_speech_clips(5);
    int texts = 0;
    for (const auto& clip : clips) {
        const QString text = run(clip.samples, vad);
        if (!text.isEmpty()) {
            ++texts;
            std::printf("  %s -> \"%s\"\n", clip.name.c_str(), qPrintable(text));
        }
    }
    std::printf("%s: %d of %zu clips without speech gave text (%.1f %%)\n", GetParam(), texts, clips.size(),
                100.0 * texts / static_cast<double>(clips.size()));
    // Kept in whole numbers: one text needs at least 100 clips to pass (1 * 100 <= 100), two need
    // 200. With fewer than 100 clips no text at all is allowed.
    EXPECT_LE(texts * 100, static_cast<int>(clips.size())) << "at least 99 % must give no text";
}

TEST_P(Trained, WithoutTheFilterTheGuardsStillKeepNoiseFromGivingText)
{
    // The voice-activity filter can be turned off in the settings. These kinds of clip all gave
    // text without the filter and the guards (no_speech_bench: 80 of 80 clips with tiny.en and
    // base), with a vocabulary hint, which the model likes to read back.
    const QString hint = QStringLiteral("Talvoro, Kubernetes, PostgreSQL, Anna Schmidt");
    const std::vector<std::string> kinds = {"digital silence", "white noise", "hum 50 Hz", "hum 60 Hz",
                                            "fan",             "beeps",       "clicks",    "murmur"};
    int texts = 0, clips = 0;
    for (const auto& clip : test::no_speech_clips(1)) {
        // The kind is the part of the name before '#'. Without a '#', `find` gives npos and
        // `substr` keeps the whole name.
        if (std::find(kinds.begin(), kinds.end(), clip.name.substr(0, clip.name.find('#'))) == kinds.end())
            continue;
        ++clips;
        const QString text = run(clip.samples, std::nullopt, hint);
        if (!text.isEmpty()) {
            ++texts;
            std::printf("  %s -> \"%s\"\n", clip.name.c_str(), qPrintable(text));
        }
    }
    std::printf("%s, no filter, with a hint: %d of %d clips gave text\n", GetParam(), texts, clips);
    // One clip of each kind is expected. If a kind were renamed, its clips would be passed over
    // silently and the check for no texts would prove less; this count shows it.
    EXPECT_EQ(clips, static_cast<int>(kinds.size()));
    EXPECT_EQ(texts, 0);
}

TEST_P(Trained, AHintWordThatIsReallySaidIsKept)
{
    QString why;
    std::vector<Spoken> set = speech_set(&why);
    if (set.size() < 2)
        GTEST_SKIP() << why.toStdString();
    // The hint holds every word of the sentence: the result is an echo by its words alone, and
    // only the second look without the hint tells that it was said.
    for (const Spoken& s : {set[0], set[1]}) {
        // The sentence itself is passed as the hint.
        const QString text = run(s.audio, vad, s.text);
        EXPECT_FALSE(text.isEmpty()) << s.text.toStdString();
        EXPECT_FALSE(trace.echo_dropped);
        // With no parts, the next check would hold as 0 == 0.
        ASSERT_GE(trace.parts, 1);
        // One decode with the hint and one without for each part: a clip cut into three parts must
        // show 6.
        EXPECT_EQ(trace.decodes, 2 * trace.parts) << "each part's echo was looked at again without the hint";
    }
}

TEST_P(Trained, AWindowTooSmallFallsBackToTheFullOne)
{
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    // A window of 2 s for 11 s of speech: the decoder repeats itself or runs on.
    TranscribeTuning small;
    // The window counts 50 steps to the second, so 100 is 2 s.
    small.window = 100;
    small.in_parts = false;  // the 11 s in one piece, not jfk's three phrases each with the window
    const QString text = run(test::read_wav(wav), vad, {}, small);
    EXPECT_EQ(trace.first_window, 100);
    EXPECT_TRUE(trace.full_window_retry);
    // One decode with the small window and one with the full one. This count holds only because
    // the clip stays in one piece.
    EXPECT_EQ(trace.decodes, 2);
    const QStringList ref = test::spoken_words(QStringLiteral("And so my fellow Americans, ask not what your country can do for you, "
                                                 "ask what you can do for your country."));
    EXPECT_LE(test::word_edits(ref, test::spoken_words(text)), 2) << text.toStdString();
}

TEST_P(Trained, QuietSpeechAboveTheFloorIsStillHeard)
{
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    const AudioBuffer jfk = test::read_wav(wav);
    const double loudest = _loudest_dbfs(jfk);
    const QStringList ref = test::spoken_words(QStringLiteral("And so my fellow Americans, ask not what your country can do for you, "
                                                 "ask what you can do for your country."));
    auto at_level = [&](double level) {
        AudioBuffer quiet = jfk;
        // Amplitude gain from a difference in dB: from a loudest level of -10 to a level of -30 it
        // is 10^(-20/20) = 0.1.
        const auto gain = static_cast<float>(std::pow(10.0, (level - loudest) / 20.0));
        for (float& s : quiet)
            s *= gain;
        return quiet;
    };
    // The engine hears speech far quieter than any microphone's noise; the floor keeps out of
    // its way (the voice-activity filter is off here: it is the one to lose words at such levels).
    for (double level : {-30.0, -45.0, SILENCE_FLOOR_DBFS + 2}) {
        const QString text = run(at_level(level), std::nullopt);
        EXPECT_FALSE(trace.too_quiet) << level;
        EXPECT_LE(test::word_edits(ref, test::spoken_words(text)), 3) << level << " dBFS: " << text.toStdString();
    }
    // The levels are set with the same measure as `loudest`, so the clip can be put just 1 dB
    // under the floor. There it must give no text, and the trace must name the level as the
    // reason.
    EXPECT_EQ(run(at_level(SILENCE_FLOOR_DBFS - 1), std::nullopt), "");
    EXPECT_TRUE(trace.too_quiet);
}

TEST_P(Trained, SpeechIsNotRatedAsSilence)
{
    QString why;
    const std::vector<Spoken> set = speech_set(&why);
    if (set.size() < 2)
        GTEST_SKIP() << why.toStdString();
    for (const Spoken& s : set) {
        EXPECT_FALSE(run(s.audio, std::nullopt).isEmpty()) << s.text.toStdString();
        // 0 is what the trace holds when nothing was rated, and it would pass the threshold check
        // below without proving anything.
        EXPECT_GT(trace.no_speech_prob, 0.0f) << "rated on the one window";
        EXPECT_LT(trace.no_speech_prob, NO_SPEECH_THRESHOLD) << s.text.toStdString();
        EXPECT_FALSE(trace.no_speech_dropped);
    }
}

TEST_P(Trained, ALongRecordingEndingInSilenceKeepsItsSpeech)
{
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    // 36 s without the filter: two windows, the last one silent. Only the last is left encoded in
    // the state, so it must not be taken to speak for the recording.
    AudioBuffer audio = test::read_wav(wav);
    // 25 s after the 11 s of speech takes the recording past whisper's 30 s window, so a second
    // window is needed.
    const AudioBuffer hush = test::ClipMaker(2).pink(25.0, -58);
    audio.insert(audio.end(), hush.begin(), hush.end());
    const QString text = run(audio, std::nullopt);
    EXPECT_EQ(trace.first_window, 0);
    EXPECT_FALSE(trace.no_speech_dropped);
    EXPECT_EQ(trace.no_speech_prob, 0.0f) << "not rated: more than one window";
    EXPECT_TRUE(text.contains(QLatin1String("country"), Qt::CaseInsensitive)) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Weights, Trained, ::testing::Values("ggml-tiny.en.bin", "ggml-base.bin"),
                         [](const auto& info) {
                             // googletest allows no dots or hyphens in these names, so the file
                             // name can't be used as it is. Names must also be unique: another
                             // file without "tiny" in its name would clash with "Base".
                             return std::string(info.param).find("tiny") != std::string::npos ? "TinyEn" : "Base";
                         });

}  // namespace
