// The whisper state made ahead of each transcription: a transcription takes the ready state, the
// used one is replaced off the caller's thread, transcriptions at once each get a state, and —
// with trained weights — a dictation gives the same text whatever ran on the model before it.
#include "speech_test_support.h"
#include "test_model.h"
#include "transcriber.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <whisper.h>

using namespace talvoro;

namespace {


AudioBuffer first_seconds(const AudioBuffer& audio, double seconds)
{
    const auto n = std::min(audio.size(), static_cast<std::size_t>(seconds * SAMPLE_RATE));
    return AudioBuffer(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(n));
}

QString run(const LoadedModel& model, const AudioBuffer& audio, TranscriptionTrace* trace = nullptr)
{
    TranscribeTuning tuning;
    tuning.trace = trace;
    return transcribe_with(model, audio, QStringLiteral("en"), std::nullopt, QString(), 2, tuning);
}

// ---- on the engine, with the weightless test model -------------------------------------------

class StatesOnTestModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = test::test_model("for-tests-ggml-tiny.en.bin");
        if (path.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
        const QString wav = test::test_data("jfk.wav");
        if (wav.isEmpty())
            GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
        speech = first_seconds(test::read_wav(wav), 4.0);
        model = test::load_test_model(path);
        ASSERT_NE(model, nullptr);
    }
    std::unique_ptr<LoadedModel> model;
    AudioBuffer speech;
};

TEST_F(StatesOnTestModel, EachTranscriptionTakesTheReadyStateAndLeavesANewOne)
{
    TranscriptionTrace trace;
    // Nothing made ahead yet: the first transcription makes its own.
    EXPECT_FALSE(model->state_ready());
    run(*model, speech, &trace);
    EXPECT_FALSE(trace.ready_state);
    EXPECT_EQ(trace.decodes, 1);
    model->settle();
    ASSERT_TRUE(model->state_ready()) << "the used state was not replaced";
    for (int i = 0; i < 3; ++i) {
        run(*model, speech, &trace);
        EXPECT_TRUE(trace.ready_state) << "run " << i;
        model->settle();
        EXPECT_TRUE(model->state_ready()) << "run " << i;
    }
    // A taken state is the caller's: it is not the ready one any more.
    whisper_state* taken = model->take_state();
    ASSERT_NE(taken, nullptr);
    EXPECT_FALSE(model->state_ready());
    model->retire_state(taken);
    model->settle();
    EXPECT_TRUE(model->state_ready());
}

TEST_F(StatesOnTestModel, AStateIsMadeAheadOnRequestOnlyOnce)
{
    model->prepare_state();
    model->settle();
    ASSERT_TRUE(model->state_ready());
    whisper_state* first = model->take_state();
    model->prepare_state();
    model->prepare_state();
    model->settle();
    whisper_state* second = model->take_state();
    bool was_ready = true;
    whisper_state* third = model->take_state(&was_ready);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(was_ready) << "two requests made two states";
    EXPECT_NE(third, nullptr) << "without a ready state one is made on the spot";
    for (whisper_state* s : {first, second, third})
        model->retire_state(s);
    model->settle();
    EXPECT_TRUE(model->state_ready());
}

TEST_F(StatesOnTestModel, TranscriptionsAtOnceEachGetAStateAndAgree)
{
    const QString alone = run(*model, speech);
    model->settle();
    constexpr int N = 4;
    std::vector<QString> texts(N);
    std::vector<std::string> errors(N);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < N; ++i)
            threads.emplace_back([&, i] {
                try {
                    texts[i] = run(*model, speech);
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        for (auto& t : threads)
            t.join();
    }
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(errors[i], "") << "thread " << i;
        EXPECT_EQ(texts[i], alone) << "thread " << i;
    }
    model->settle();
    EXPECT_TRUE(model->state_ready());
}

TEST_F(StatesOnTestModel, AModelFreedWhileItsNextStateIsBeingMadeFreesCleanly)
{
    // The state handed back by the transcription is freed, and the next one made, on the helper
    // thread; the model goes at once, as a settings change during a dictation makes it go.
    const QString path = model->path;
    const QString first = run(*model, speech);
    for (int i = 0; i < 3; ++i) {
        model.reset();
        model = test::load_test_model(path);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(run(*model, speech), first) << "reload " << i;
    }
    // And one freed with its first state being made, never used.
    model->prepare_state();
    model.reset();
    model = test::load_test_model(path);
    EXPECT_EQ(run(*model, speech), first);
}

// ---- with trained weights ---------------------------------------------------------------------

class StatesOnTrainedWeights : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR");
        path = QDir(dir).filePath(QLatin1String(GetParam()));
        if (dir.isEmpty() || !QFileInfo(path).isFile())
            GTEST_SKIP() << "no trained weights " << GetParam() << " in TALVORO_TEST_WHISPER_DIR "
                         << "(tests/support/fetch_test_whisper.sh fetches them)";
        const QString wav = test::test_data("jfk.wav");
        if (wav.isEmpty())
            GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
        jfk = test::read_wav(wav);
    }
    QString path;
    AudioBuffer jfk;
};

TEST_P(StatesOnTrainedWeights, ADictationGivesTheSameTextWhateverRanBefore)
{
    // The engine's beam search samples its candidates; a state that had decoded before would
    // start the first beam from another point of its random sequence and could give other words
    // (the 5 s cut reads "ask not" on a new state and "asked not" on a used one with base).
    const std::vector<AudioBuffer> clips = {first_seconds(jfk, 5.0), first_seconds(jfk, 2.0), jfk};
    std::vector<QString> first;
    for (const AudioBuffer& clip : clips) {
        // Each on a model of its own, before any other decode on it.
        const auto fresh = test::load_test_model(path);
        ASSERT_NE(fresh, nullptr);
        first.push_back(run(*fresh, clip));
        EXPECT_FALSE(first.back().isEmpty());
    }
    const auto model = test::load_test_model(path);
    ASSERT_NE(model, nullptr);
    TranscriptionTrace trace;
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(run(*model, clips[i], &trace), first[i]) << "clip " << i << ", round " << round;
            EXPECT_EQ(trace.ready_state, round > 0 || i > 0) << "clip " << i << ", round " << round;
            model->settle();
        }
}

INSTANTIATE_TEST_SUITE_P(Weights, StatesOnTrainedWeights, ::testing::Values("ggml-tiny.en.bin", "ggml-base.bin"),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param);
                             name.remove(QLatin1String("ggml-")).remove(QLatin1String(".bin")).remove(QLatin1Char('.'));
                             return name.toStdString();
                         });

}  // namespace
