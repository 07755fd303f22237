// The whisper states of a transcription: a transcription takes a ready state, the used one is
// kept or replaced off the caller's thread, transcriptions at once each get a state, and — with
// trained weights — a dictation gives the same text whatever ran on the model before it, and a
// state taken again decodes as a new one, sampling at every temperature included.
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

// The engine's own run with the dictation's decoder settings on `state`, the text of its segments.
QString decode_on(const LoadedModel& model, whisper_state* state, const AudioBuffer& audio, const whisper_full_params& p)
{
    if (whisper_full_with_state(model.ctx, state, p, audio.data(), static_cast<int>(audio.size())) != 0)
        return QStringLiteral("(failed)");
    QString text;
    for (int i = 0; i < whisper_full_n_segments_from_state(state); ++i)
        text += QString::fromUtf8(whisper_full_get_segment_text_from_state(state, i));
    return text;
}

TEST_P(StatesOnTrainedWeights, AStateTakenAgainDecodesAsANewOneAtEveryTemperature)
{
    if (!LoadedModel::reuses_states())
        GTEST_SKIP() << "this engine cannot put a used state back as new: used states are freed, not kept";
    // Beam 5 at temperature 0 as a dictation decodes, and with a log-probability threshold that no
    // decode meets, so that the engine falls back through every temperature to 1.0 and samples
    // from its generators at each. The clip is encoded in the shortened window after a decode in
    // the full one, which leaves more of the encoder's caches written than the clip writes.
    whisper_full_params beams = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    beams.beam_search.beam_size = 5;
    beams.n_threads = 2;
    beams.no_context = true;
    beams.print_progress = false;
    beams.language = "en";
    whisper_full_params fallback = beams;
    fallback.logprob_thold = 0.0f;
    const AudioBuffer clip = first_seconds(jfk, 5.0);
    const auto model = test::load_test_model(path);
    ASSERT_NE(model, nullptr);
    const int window = _encoder_window(clip.size(), whisper_model_n_audio_ctx(model->ctx));
    ASSERT_GT(window, 0);
    for (const whisper_full_params* p : {&beams, &fallback}) {
        whisper_full_params shortened = *p;
        shortened.audio_ctx = window;
        whisper_state* fresh = whisper_init_state(model->ctx);
        ASSERT_NE(fresh, nullptr);
        const QString on_new = decode_on(*model, fresh, clip, shortened);
        whisper_free_state(fresh);
        EXPECT_FALSE(on_new.isEmpty());
        for (int round = 0; round < 2; ++round) {
            whisper_state* used = model->take_state();
            ASSERT_NE(used, nullptr);
            decode_on(*model, used, jfk, *p);
            model->retire_state(used);
            whisper_state* again = model->take_state();
            EXPECT_EQ(again, used) << "the used state was not kept";
            EXPECT_EQ(decode_on(*model, again, clip, shortened), on_new)
                << (p == &fallback ? "with fallback" : "beams only") << ", round " << round;
            model->retire_state(again);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, StatesOnTrainedWeights, ::testing::Values("ggml-tiny.en.bin", "ggml-base.bin"),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param);
                             name.remove(QLatin1String("ggml-")).remove(QLatin1String(".bin")).remove(QLatin1Char('.'));
                             return name.toStdString();
                         });

}  // namespace
