// The vocabulary hint is bounded to what the engine uses of it (its last 223 tokens) before
// anything tokenizes it: a hint of one long word, as long as the settings field allows, must
// neither crash a transcription nor hold it up.
#include "speech_test_support.h"
#include "test_model.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <whisper.h>

using namespace talvoro;

namespace {

constexpr int FIELD_LIMIT = 32767;  // the settings window's hint field
constexpr int ENGINE_KEEPS = 223;   // half of Whisper's 448 text positions, less the engine's marker

std::vector<int> engine_tokens(const LoadedModel& model, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::vector<whisper_token> tokens(static_cast<std::size_t>(utf8.size()) + 1);
    const int n = whisper_tokenize(model.ctx, utf8.constData(), tokens.data(), static_cast<int>(tokens.size()));
    tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
    return tokens;
}

class HintBound : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = test::test_model("for-tests-ggml-tiny.en.bin");
        if (path.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
        model = test::load_test_model(path);
        ASSERT_NE(model, nullptr);
    }
    std::unique_ptr<LoadedModel> model;
};

TEST_F(HintBound, ShortAndLongHintsKeepTheTokensTheEngineWouldKeep)
{
    const QString sentence = QStringLiteral("Kubernetes, PostgreSQL and Grafana dashboards for the Talvoro team. ");
    struct Case {
        const char* name;
        QString hint;
    };
    const Case cases[] = {
        {"empty", QString()},
        {"a few words", QStringLiteral("Kubernetes PostgreSQL")},
        {"just under the engine's part", sentence.repeated(12).left(700)},
        {"many sentences", sentence.repeated(120)},
        {"non-ASCII words", QStringLiteral("Grüße aus Köln, naïve café, 東京 ").repeated(200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> all = engine_tokens(*model, c.hint);
        if (all.size() > static_cast<std::size_t>(ENGINE_KEEPS))
            all.erase(all.begin(), all.end() - ENGINE_KEEPS);
        EXPECT_EQ(_hint_tokens(*model, c.hint), all);
    }
}

// The model keeps the tokens of the hint it was last asked for; a hint that changes, and changes
// back, gets its own tokens every time.
TEST_F(HintBound, TheTokensMadeOnceForAHintFollowItsChanges)
{
    const QString words = QStringLiteral("Kubernetes PostgreSQL Grafana ").repeated(100);
    const QString one_word = QStringLiteral("x").repeated(FIELD_LIMIT);
    const QString hints[] = {words, words, one_word, QString(), words, QStringLiteral("Grafana"), one_word};
    for (const QString& hint : hints) {
        SCOPED_TRACE(hint.left(40).toStdString());
        EXPECT_EQ(model->hint_tokens(hint), _hint_tokens(*model, hint));
    }
}

TEST_F(HintBound, OneWordAsLongAsTheFieldAllowsIsCutToItsEnd)
{
    const QString word = QStringLiteral("abcdefghij").repeated(FIELD_LIMIT / 10) + QStringLiteral("xyz");
    ASSERT_GE(word.size(), FIELD_LIMIT - 10);
    std::vector<int> tokens;
    // On a thread of its own, with a thread's stack, as the work ahead runs it.
    std::thread([&] { tokens = _hint_tokens(*model, word); }).join();
    ASSERT_FALSE(tokens.empty());
    EXPECT_LE(tokens.size(), static_cast<std::size_t>(ENGINE_KEEPS));
    QString text;
    for (int t : tokens)
        text += QString::fromUtf8(whisper_token_to_str(model->ctx, t));
    EXPECT_TRUE(word.endsWith(text)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("xyz")));
}

TEST_F(HintBound, ATranscriptionWithTheLongestHintRunsToItsEnd)
{
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    AudioBuffer speech = test::read_wav(wav);
    speech.resize(std::min<std::size_t>(speech.size(), 3 * SAMPLE_RATE));
    const QString hint = QStringLiteral("x").repeated(FIELD_LIMIT);
    bool finished = false;
    std::thread([&] {
        TranscriptionTrace trace;
        TranscribeTuning tuning;
        tuning.trace = &trace;
        transcribe_with(*model, speech, QStringLiteral("en"), std::nullopt, hint, 2, tuning);
        finished = trace.decodes >= 1;
    }).join();
    EXPECT_TRUE(finished);
}

}  // namespace
