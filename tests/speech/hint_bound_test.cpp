// The vocabulary hint is bounded to its last whole words within HINT_MAX_TOKENS before anything
// tokenizes all of it: a hint of one long word, as long as the settings field allows, must
// neither crash a transcription nor hold it up, and a decoder that loops on a long hint is ended.
#include "speech_test_support.h"
#include "test_model.h"
#include "trained_whisper.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <whisper.h>

using namespace talvoro;

namespace {

constexpr int FIELD_LIMIT = 32767;  // the settings window's hint field

QString text_of(const LoadedModel& model, const std::vector<int>& tokens)
{
    QByteArray text;  // a character may take more than one token
    for (int t : tokens)
        text += whisper_token_to_str(model.ctx, t);
    return QString::fromUtf8(text);
}

std::vector<int> engine_tokens(const LoadedModel& model, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::vector<whisper_token> tokens(static_cast<std::size_t>(utf8.size()) + 1);
    const int n = whisper_tokenize(model.ctx, utf8.constData(), tokens.data(), static_cast<int>(tokens.size()));
    tokens.resize(static_cast<std::size_t>(std::max(n, 0)));
    return tokens;
}

// What the bound keeps, found another way: the hint's ends that start at a space, longer and
// longer, until one has too many tokens.
std::vector<int> last_words_that_fit(const LoadedModel& model, const QString& hint)
{
    std::vector<int> whole = engine_tokens(model, hint);
    if (whole.size() <= static_cast<std::size_t>(HINT_MAX_TOKENS))
        return whole;
    std::vector<int> fit;
    for (qsizetype at = hint.size() - 1; at >= 0; --at) {
        if (!hint.at(at).isSpace())
            continue;
        std::vector<int> tokens = engine_tokens(model, hint.mid(at));
        if (tokens.size() > static_cast<std::size_t>(HINT_MAX_TOKENS))
            break;
        fit = std::move(tokens);
    }
    return fit;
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

// The tokens kept are those the whole hint's end gives: its last words that fit, each whole.
TEST_F(HintBound, AHintKeepsItsLastWholeWordsThatFit)
{
    const QString sentence = QStringLiteral("Kubernetes, PostgreSQL and Grafana dashboards for the Talvoro team. ");
    const QString long_word = QStringLiteral("Supercalifragilistic").repeated(20);  // 400 characters
    struct Case {
        const char* name;
        QString hint;
        std::optional<QString> kept;  // the text the kept tokens spell; none: the last words that fit
    };
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"a few words", QStringLiteral("Kubernetes PostgreSQL"), QStringLiteral("Kubernetes PostgreSQL")},
        {"many sentences", sentence.repeated(120), std::nullopt},
        {"non-ASCII words", QStringLiteral("Grüße aus Köln, naïve café, 東京 ").repeated(200), std::nullopt},
        {"a last word longer than the bound", QStringLiteral("Grafana dashboards ") + long_word, QString()},
        {"one huge word", QStringLiteral("x").repeated(FIELD_LIMIT), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int> kept = _hint_tokens(*model, c.hint);
        ASSERT_LE(kept.size(), static_cast<std::size_t>(HINT_MAX_TOKENS));
        const QString text = text_of(*model, kept);
        if (c.kept) {
            EXPECT_EQ(text, *c.kept);
            continue;
        }
        // A long hint: as the longest end of it that starts at a word and whose tokens fit.
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept, last_words_that_fit(*model, c.hint));
        EXPECT_TRUE(text.startsWith(QLatin1Char(' '))) << text.toStdString();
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

// A word longer than the bound is kept whole or not at all: after words that fit, only they are
// kept; on a thread of its own, with a thread's stack, as the work ahead runs it.
TEST_F(HintBound, AWordTooLongToKeepWholeIsDropped)
{
    const QString word = QStringLiteral("abcdefghij").repeated(FIELD_LIMIT / 10);
    const QString hints[] = {word, QStringLiteral("Grafana ") + word, word + QStringLiteral(" Grafana Kubernetes")};
    const QString kept[] = {QString(), QString(), QStringLiteral(" Grafana Kubernetes")};
    for (std::size_t i = 0; i < std::size(hints); ++i) {
        std::vector<int> tokens;
        std::thread([&] { tokens = _hint_tokens(*model, hints[i]); }).join();
        EXPECT_EQ(text_of(*model, tokens), kept[i]) << i;
    }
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

// Each decoder writes at most what the audio can hold: on 4 s of speech cut inside a word, a
// long hint of repeated names made tiny.en's beams loop to the engine's limit (461 steps where
// 50 do without the hint).
TEST(HintLoop, ADecoderThatLoopsOnALongHintIsEnded)
{
    LoadedModel model;
    QString vad;
    std::string why;
    if (test::load_trained("ggml-tiny.en.bin", model, vad, why).isEmpty())
        GTEST_SKIP() << why;
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    AudioBuffer speech = test::read_wav(wav);
    speech.resize(std::min<std::size_t>(speech.size(), 4 * SAMPLE_RATE));
    const QString hint = QStringLiteral("Kubernetes PostgreSQL Grafana Talvoro dashboards ").repeated(41).left(2000);
    TranscriptionTrace trace;
    TranscribeTuning tuning;
    tuning.trace = &trace;
    const QString text = transcribe_with(model, speech, QStringLiteral("en"), std::nullopt, hint, 2, tuning);
    EXPECT_TRUE(text.startsWith(QStringLiteral("And so my fellow Americans"))) << text.toStdString();
    ASSERT_GE(trace.work.attempts, 1);
    constexpr int CANDIDATES = 5;  // the beams, or the candidates of a fallback
    // Each attempt: the first step on the prompt, then one for each decoder and token.
    const int most = trace.work.attempts * (1 + CANDIDATES * _decoder_token_cap(speech.size()));
    EXPECT_LE(trace.work.steps, most) << trace.work.attempts << " attempts";
}

}  // namespace
