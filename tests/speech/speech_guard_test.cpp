// Short dictations and audio without speech: the encoder window chosen from the recording's
// length, the decoder's failure with a small window, the energy floor and the result filters,
// and on the engine with the weightless test model.
#include "no_speech_clips.h"
#include "speech_test_support.h"
#include "transcriber.h"

#include <cmath>
#include <gtest/gtest.h>
#include <whisper.h>

using namespace talvoro;

namespace {

AudioBuffer seconds_of(double seconds, float value = 0.0f)
{
    return AudioBuffer(static_cast<std::size_t>(seconds * SAMPLE_RATE), value);
}

AudioBuffer loud_tones(double seconds)
{
    return test::ClipMaker(7).tone(seconds, 440, -20);
}

// ---- the encoder window ---------------------------------------------------------------------

struct WindowCase {
    double seconds;
    int full_ctx;
    int window;
};

class EncoderWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(EncoderWindowTest, FollowsTheLengthBetweenTheFloorAndTheFullWindow)
{
    const auto samples = static_cast<std::size_t>(GetParam().seconds * SAMPLE_RATE);
    EXPECT_EQ(_encoder_window(samples, GetParam().full_ctx), GetParam().window);
}

INSTANTIATE_TEST_SUITE_P(Lengths, EncoderWindowTest,
                         ::testing::Values(WindowCase{0.0, 1500, 500},   // the floor: 10 s
                                           WindowCase{0.5, 1500, 500},
                                           WindowCase{2.0, 1500, 500},
                                           WindowCase{8.0, 1500, 500},   // 8 s + 2 s margin
                                           WindowCase{8.5, 1500, 525},
                                           WindowCase{11.0, 1500, 650},  // jfk.wav
                                           WindowCase{12.01, 1500, 701}, // rounded up, never down
                                           WindowCase{27.9, 1500, 1495},
                                           WindowCase{28.0, 1500, 0},    // reaches 30 s: the full window
                                           WindowCase{95.0, 1500, 0},
                                           WindowCase{4.0, 750, 250},    // positions scale with the model's
                                           WindowCase{4.0, 0, 0}));

// ---- the decoder's failure with a small window ----------------------------------------------

struct TextCase {
    const char* text;
    int tokens;
    double seconds;
    bool expected;
};

class WindowFailedTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(WindowFailedTest, CatchesLoopsAndRunsToTheTokenLimit)
{
    EXPECT_EQ(_window_failed(QString::fromUtf8(GetParam().text), GetParam().tokens, GetParam().seconds),
              GetParam().expected)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowFailedTest,
    ::testing::Values(
        TextCase{"And so my fellow Americans, ask not what your country can do for you, ask what you can do for your "
                 "country.",
                 27, 11.0, false},
        TextCase{"Please schedule the meeting for Tuesday at ten.", 11, 2.7, false},
        TextCase{"no no no", 3, 1.5, false},
        TextCase{"", 0, 3.0, false},
        // Speech as fast as anyone talks: 6 tokens a second.
        TextCase{"Okay so first we open the file then we read the header then we check the size and then we are "
                 "done.",
                 36, 6.0, false},
        TextCase{"Thank you. Thank you. Thank you. Thank you. Thank you. Thank you. Thank you. Thank you.", 24, 4.0,
                 true},
        TextCase{"the the the the the the the the the the the the the the the the the the the the", 20, 8.0, true},
        // The decoder's token limit reached on a two-second clip.
        TextCase{"a b c d e f g h i j k l m n o p q r s t u v w x y z", 220, 2.0, true},
        TextCase{"One two three.", 49, 2.0, true},
        // Short stutters that do not compress: a retry costs a decode, a missed loop the text.
        TextCase{"Ends, ends, ends, ends, ends, ends.", 12, 10.0, true},
        TextCase{"And so my fellow fellow fellow fellow fellow fellow fellow Warm hertz", 16, 10.0, true},
        TextCase{"Yes yes yes yes.", 5, 2.0, true},
        TextCase{"We need it, we need it, we need it, we need it now.", 16, 4.0, true},
        TextCase{"That is that, and that is all that is.", 11, 3.0, false}));

class LoopOnlyTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(LoopOnlyTest, DropsOnlyWhatIsNothingButALoop)
{
    EXPECT_EQ(_only_a_loop(QString::fromUtf8(GetParam().text), GetParam().tokens, GetParam().seconds),
              GetParam().expected)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LoopOnlyTest,
    // A loop says more than the audio's length holds (at most 6 words a second and two more).
    ::testing::Values(TextCase{"I don't know, I don't know, I don't know, I don't know.", 20, 1.5, true},
                      TextCase{"VW.com/vice.com/vice.com/vice.com/vice.com", 24, 1.0, true},
                      TextCase{"Bye. Bye. Bye. Bye. Bye. Bye. Bye. Bye.", 16, 0.9, true},
                      TextCase{"So. Thank you. Thank you. Thank you. Thank you. Thank you.", 16, 1.4, true},
                      // Or more tokens than any speech of that length.
                      TextCase{"Thank you. Thank you. Thank you. Thank you. Thank you. Thank you.", 150, 6.0, true},
                      // Said by people: phrases said again and again in the time they take.
                      TextCase{"I don't know, I don't know, I don't know, I don't know.", 20, 4.0, false},
                      TextCase{"Thank you, thank you, thank you, thank you.", 12, 2.5, false},
                      TextCase{"Test, test, test, test, test, test, test, test.", 16, 4.0, false},
                      TextCase{"Bye. Bye. Bye. Bye. Bye. Bye. Bye. Bye.", 16, 6.0, false},
                      // Meant repetitions and speech before a loop are kept.
                      TextCase{"no, no, no", 6, 2.0, false},
                      TextCase{"Yes yes yes yes.", 5, 2.0, false},
                      TextCase{"Please call me back when you can. Thank you. Thank you. Thank you.", 18, 6.0, false},
                      TextCase{"Please schedule the meeting for Tuesday at ten.", 11, 2.7, false},
                      TextCase{"", 0, 2.0, false}));

TEST(LoopOnly, TheEnginesOwnSignsOfALoopCountWhateverTheLength)
{
    // Repeated time spans or a segment at the token limit: the decoder went round.
    EXPECT_TRUE(_only_a_loop(QStringLiteral("Bye. Bye. Bye. Bye. Bye. Bye. Bye. Bye."), 16, 6.0, true));
    // But speech before the repetition is still speech.
    EXPECT_FALSE(_only_a_loop(QStringLiteral("Please call me back when you can. Thank you. Thank you. Thank you."), 18,
                              6.0, true));
}

// ---- result filters ---------------------------------------------------------------------------

struct MarkCase {
    const char* text;
    bool no_words;
};

class NoWordsTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(NoWordsTest, TellsSoundMarksFromWords)
{
    EXPECT_EQ(_holds_no_words(QString::fromUtf8(GetParam().text)), GetParam().no_words) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, NoWordsTest,
                         ::testing::Values(MarkCase{"", true}, MarkCase{"[BLANK_AUDIO]", true},
                                           MarkCase{"(ominous music)", true}, MarkCase{"[phone ringing] [BLANK_AUDIO]", true},
                                           MarkCase{"*laughs*", true}, MarkCase{"\u266a Na na na \u266a", true},
                                           MarkCase{"\u266a", true}, MarkCase{"\ufffd\ufffd \ufffd\ufffd", true},
                                           MarkCase{"...", true}, MarkCase{" - - ", true},
                                           MarkCase{"(laughs) Okay then.", false}, MarkCase{"[Music] hello", false},
                                           MarkCase{"3:30", false}, MarkCase{"\u00c7a va?", false},
                                           MarkCase{"\u65e5\u672c\u8a9e", false}, MarkCase{"Ok", false}));

struct MarksCase {
    const char* engine_wrote;
    const char* kept;
};

class WithoutMarksTest : public ::testing::TestWithParam<MarksCase> {};

TEST_P(WithoutMarksTest, TakesTheEnginesSoundMarksOutOfTextWithWords)
{
    EXPECT_EQ(_without_marks(QString::fromUtf8(GetParam().engine_wrote)).toStdString(), GetParam().kept)
        << GetParam().engine_wrote;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WithoutMarksTest,
    ::testing::Values(MarksCase{"...is to be ill-disposed. [BLANK_AUDIO]", "...is to be ill-disposed."},
                      MarksCase{"[Music] Hello there.", "Hello there."},
                      MarksCase{"Hello [laughs], world.", "Hello, world."},
                      MarksCase{"(upbeat music) Okay then.", "Okay then."},
                      MarksCase{"Okay then. *laughs* *claps*", "Okay then."},
                      MarksCase{"We are done. (applause) Next item.", "We are done. Next item."},
                      MarksCase{"\u266a Na na na \u266a So we sang.", "So we sang."},
                      MarksCase{"So we sang \u266a", "So we sang"},
                      // Words set apart within a sentence are what the speaker said.
                      MarksCase{"The total (in dollars) is five.", "The total (in dollars) is five."},
                      MarksCase{"Rate it 5 * 3 times.", "Rate it 5 * 3 times."},
                      MarksCase{"A plain sentence.", "A plain sentence."}));

struct EchoCase {
    const char* text;
    const char* prompt;
    bool echo;
};

class EchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoTest, FindsResultsMadeOfTheHintsWords)
{
    EXPECT_EQ(_echoes_prompt(QString::fromUtf8(GetParam().text), QString::fromUtf8(GetParam().prompt)), GetParam().echo)
        << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EchoTest,
    ::testing::Values(EchoCase{"Kubernetes, PostgreSQL, Anna Schmidt.", "Kubernetes, PostgreSQL, Anna Schmidt", true},
                      EchoCase{"kubernetes", "Kubernetes, PostgreSQL", true},
                      EchoCase{"Kubernetes, PostgreSQL, Kubernetes, PostgreSQL,", "Kubernetes, PostgreSQL", true},
                      EchoCase{"and the Kubernetes.", "Kubernetes, PostgreSQL", false},
                      EchoCase{"Ask Anna about Kubernetes.", "Kubernetes, PostgreSQL, Anna Schmidt", true},
                      EchoCase{"Please deploy the new cluster on Kubernetes.", "Kubernetes, PostgreSQL", false},
                      EchoCase{"Hello there.", "", false}, EchoCase{"", "Kubernetes", false},
                      EchoCase{"\u00c9l\u00e8ve", "\u00e9l\u00e8ve, professeur", true}));

// ---- the energy floor -------------------------------------------------------------------------

TEST(LoudestLevel, MeasuresTheLoudestStretchWithoutTheOffset)
{
    EXPECT_EQ(_loudest_dbfs(seconds_of(2.0)), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(_loudest_dbfs({}), -std::numeric_limits<double>::infinity());
    EXPECT_NEAR(_loudest_dbfs(test::ClipMaker(1).tone(2.0, 440, -20)), -20.0, 0.2);
    EXPECT_NEAR(_loudest_dbfs(test::ClipMaker(1).tone(2.0, 1000, -3)), -3.0, 0.2);
    // A constant offset is no sound.
    EXPECT_EQ(_loudest_dbfs(seconds_of(2.0, 0.4f)), -std::numeric_limits<double>::infinity());
    AudioBuffer offset = test::ClipMaker(1).tone(2.0, 440, -40);
    for (float& s : offset)
        s += 0.3f;
    EXPECT_NEAR(_loudest_dbfs(offset), -40.0, 0.3);
    // One short word in a long silence decides the level.
    AudioBuffer word = seconds_of(6.0);
    const AudioBuffer burst = test::ClipMaker(1).tone(0.06, 300, -30);
    std::copy(burst.begin(), burst.end(), word.begin() + 5 * SAMPLE_RATE);
    EXPECT_NEAR(_loudest_dbfs(word), -30.0, 0.5);
    // Broken samples do not count.
    AudioBuffer broken = seconds_of(1.0);
    broken[100] = std::numeric_limits<float>::quiet_NaN();
    broken[9000] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(_loudest_dbfs(broken), -std::numeric_limits<double>::infinity());
}

TEST(EncoderWindow, TakesTheFloorAndMarginItIsGiven)
{
    const auto two_seconds = static_cast<std::size_t>(2 * SAMPLE_RATE);
    EXPECT_EQ(_encoder_window(two_seconds, 1500, 8.0), 400);
    EXPECT_EQ(_encoder_window(two_seconds, 1500, 0.0, 0.0), 100);
    EXPECT_EQ(_encoder_window(two_seconds, 1500, 0.0, 1.0), 150);
    // Out-of-range figures are held to 0-30 s.
    EXPECT_EQ(_encoder_window(two_seconds, 1500, -5.0, -1.0), 100);
    EXPECT_EQ(_encoder_window(two_seconds, 1500, 1e300), 0);
}

// ---- on the engine, with the weightless test model -------------------------------------------

class TestModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!load(model, "for-tests-ggml-tiny.en.bin"))
            GTEST_SKIP() << test::NO_TEST_MODELS;
        ASSERT_NE(model.ctx, nullptr);
        vad = test::test_model("for-tests-silero-v6.2.0-ggml.bin");
    }
    // False when the test models were not made; otherwise `into.ctx` is the loaded model (or null).
    static bool load(LoadedModel& into, const char* name)
    {
        const QString path = test::test_model(name);
        if (path.isEmpty())
            return false;
        quiet_engine_logs();
        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        into.ctx = whisper_init_from_file_with_params_no_state(path.toUtf8().constData(), cp);
        return true;
    }
    QString run(const AudioBuffer& audio, const std::optional<QString>& vad_path, TranscribeTuning tuning = {},
                const LoadedModel* on = nullptr)
    {
        tuning.trace = &trace;
        return transcribe_with(on ? *on : model, audio, QStringLiteral("en"), vad_path, QString(), 2, tuning);
    }
    LoadedModel model;
    QString vad;
    TranscriptionTrace trace;
};

TEST_F(TestModel, QuietAudioNeverReachesTheFilterOrTheEngine)
{
    // The filter's model path does not exist: had the filter run, the call would throw.
    const QString no_vad = QStringLiteral("/nonexistent/ggml-silero.bin");
    test::ClipMaker m(3);
    for (const AudioBuffer& quiet : {seconds_of(3.0), m.white(4.0, -90), m.pink(5.0, -70), seconds_of(2.0, 0.2f)}) {
        EXPECT_EQ(run(quiet, no_vad), "");
        EXPECT_TRUE(trace.too_quiet);
        EXPECT_EQ(trace.decodes, 0);
    }
    // Above the floor the filter runs (and fails here for want of its model).
    EXPECT_THROW(run(m.pink(3.0, -40), no_vad), std::runtime_error);
    // Without the guards even digital silence goes to the engine.
    TranscribeTuning unguarded;
    unguarded.guards = false;
    EXPECT_EQ(run(seconds_of(3.0), std::nullopt, unguarded), "");
    EXPECT_FALSE(trace.too_quiet);
    EXPECT_EQ(trace.decodes, 1);
}

TEST_F(TestModel, NoSpeechFoundByTheFilterSkipsTheEngine)
{
    if (vad.isEmpty())
        GTEST_SKIP() << "no voice-activity test model";
    EXPECT_EQ(run(loud_tones(3.0), vad), "");
    EXPECT_FALSE(trace.too_quiet);
    EXPECT_TRUE(trace.no_speech);
    EXPECT_EQ(trace.decodes, 0);
}

TEST_F(TestModel, TheWindowFollowsEachRecordingsLength)
{
    struct Case {
        double seconds;
        int window;
    };
    for (const Case c : {Case{3.0, 500}, Case{9.0, 550}, Case{14.0, 800}, Case{29.0, 0}, Case{40.0, 0}}) {
        run(loud_tones(c.seconds), std::nullopt);
        EXPECT_EQ(trace.first_window, c.window) << c.seconds << " s";
        EXPECT_EQ(trace.decodes, 1);
        EXPECT_FALSE(trace.full_window_retry);
    }
    TranscribeTuning full;
    full.shrink_window = false;
    run(loud_tones(3.0), std::nullopt, full);
    EXPECT_EQ(trace.first_window, 0);
    TranscribeTuning fixed;
    fixed.window = 320;
    run(loud_tones(3.0), std::nullopt, fixed);
    EXPECT_EQ(trace.first_window, 320);
    fixed.window = 5000;  // beyond the model's window: the full one
    run(loud_tones(3.0), std::nullopt, fixed);
    EXPECT_EQ(trace.first_window, 0);
}

TEST_F(TestModel, TheWindowIsTakenFromTheSpeechTheFilterKept)
{
    if (vad.isEmpty())
        GTEST_SKIP() << "no voice-activity test model";
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    AudioBuffer padded = test::read_wav(wav);  // 11 s of speech
    padded.insert(padded.end(), static_cast<std::size_t>(20 * SAMPLE_RATE), 0.0f);
    TranscribeTuning one_piece;  // in parts, each part has a window of its own
    one_piece.in_parts = false;
    run(padded, vad, one_piece);
    EXPECT_FALSE(trace.no_speech);
    EXPECT_GT(trace.first_window, 500) << "about 10 s of speech and the margin";
    EXPECT_LT(trace.first_window, 700) << "the 20 s of silence were filtered out";
    run(padded, std::nullopt);
    EXPECT_EQ(trace.first_window, 0) << "31 s unfiltered: the full window";

    // In parts (jfk's three phrases): on the tiny sizes only the last part has a short window.
    const AudioBuffer phrases = test::read_wav(wav);
    LoadedModel base;
    if (!load(base, "for-tests-ggml-base.en.bin"))
        GTEST_SKIP() << test::NO_TEST_MODELS;
    ASSERT_NE(base.ctx, nullptr);
    struct Case {
        const LoadedModel* on;
        bool first_short;
    };
    for (const Case c : {Case{&model, false}, Case{&base, true}}) {
        run(phrases, vad, {}, c.on);
        ASSERT_GE(trace.parts, 2);
        EXPECT_EQ(trace.first_window > 0, c.first_short) << "first part";
        EXPECT_GT(trace.last_window, 0) << "last part";
    }
    TranscribeTuning fixed;
    fixed.window = 320;
    run(phrases, vad, fixed);
    EXPECT_EQ(trace.first_window, 320);
    EXPECT_EQ(trace.last_window, 320);
}

}  // namespace
