// The known start of the last part (known_start.h), with trained small.en weights: which tokens of a
// draft are taken, that the engine starts its output with them and searches only the rest, and
// that a dictation whose last part starts from a draft still gives each word once.
#include "room_noise.h"
#include "speech_test_support.h"
#include "trained_whisper.h"
#include "transcriber.h"
#include "word_errors.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <whisper.h>

using namespace talvoro;

namespace {

AudioBuffer first_seconds(const AudioBuffer& audio, double seconds)
{
    return AudioBuffer(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), static_cast<std::size_t>(seconds * SAMPLE_RATE))));
}

QString text_of(whisper_context* ctx, const std::vector<DecodedToken>& tokens)
{
    QByteArray text;
    for (const DecodedToken& t : tokens)
        if (t.id < whisper_token_eot(ctx))
            text += whisper_token_to_str(ctx, t.id);
    return _clean(QString::fromUtf8(text));
}

// A timestamp and then `text`'s tokens, as a decode's output starts.
std::vector<DecodedToken> output_of(whisper_context* ctx, const char* text)
{
    std::vector<whisper_token> ids(64);
    const int n = whisper_tokenize(ctx, text, ids.data(), static_cast<int>(ids.size()));
    std::vector<DecodedToken> out = {{whisper_token_beg(ctx)}};
    for (int i = 0; i < n; ++i)
        out.push_back({ids[static_cast<std::size_t>(i)]});
    return out;
}

class KnownStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (test::load_trained("ggml-small.en.bin", model, vad, why).isEmpty())
            GTEST_SKIP() << why << " (tests/support/fetch_test_whisper.sh fetches them)";
        const QString wav = test::test_data("jfk.wav");
        if (wav.isEmpty())
            GTEST_SKIP() << "needs jfk.wav; " << test::NO_TEST_MODELS;
        jfk = test::read_wav(wav);
        if (!_can_force_start())
            GTEST_SKIP() << "this build of the engine takes no known start of the output";
    }

    // The text of `audio` and the tokens of its output, decoded as a part is.
    QString decode(const AudioBuffer& audio, std::vector<DecodedToken>* tokens, const std::vector<DecodedToken>* start = nullptr,
                   TranscriptionTrace* trace = nullptr)
    {
        TranscribeTuning tuning;
        tuning.ready_state = false;
        tuning.tokens = tokens;
        tuning.known_start = start;
        tuning.trace = trace;
        return transcribe_speech(model, audio, QStringLiteral("en"), {}, 2, tuning);
    }

    LoadedModel model;
    QString vad;
    AudioBuffer jfk;
};

TEST_F(KnownStart, TheTokensTakenAreTheDraftsOfThisPartButItsLastWords)
{
    whisper_context* ctx = model.ctx;
    const AudioBuffer part = first_seconds(jfk, 8.0);
    const AudioBuffer start = first_seconds(jfk, 4.0);
    AudioBuffer other_start = start;
    other_start[100] += 0.01f;
    const auto said = output_of(ctx, " And so my fellow Americans, ask not");
    auto ended = said;
    ended.push_back({whisper_token_beg(ctx) + 150});  // the segment's closing timestamp
    struct Case {
        const char* what;
        AudioBuffer speech;
        std::vector<DecodedToken> tokens;
        QString taken;  // empty: nothing taken
    };
    const std::vector<Case> cases = {
        {"a draft of the part's start", start, said, "And so my fellow Americans,"},
        {"its closing timestamp goes with the last words", start, ended, "And so my fellow Americans,"},
        {"the samples differ early: another part", other_start, said, ""},
        {"the draft heard more than the part holds", first_seconds(jfk, 9.0), said, ""},
        {"only the words that are never taken", start, output_of(ctx, " And so"), ""},
        {"no timestamp first: not an output's start", start, std::vector<DecodedToken>(said.begin() + 1, said.end()), ""},
    };
    for (const Case& c : cases) {
        const std::vector<DecodedToken> taken = _known_start(ctx, Draft{c.speech, c.tokens}, part);
        EXPECT_EQ(text_of(ctx, taken), c.taken) << c.what;
        if (!taken.empty()) {
            EXPECT_EQ(taken.front().id, whisper_token_beg(ctx)) << c.what;
        }
    }
}

TEST_F(KnownStart, ADraftsStartGivesTheWordsOfThePartOnce)
{
    const AudioBuffer part = first_seconds(jfk, 11.0);
    std::vector<DecodedToken> whole_tokens;
    const QString whole = decode(part, &whole_tokens);
    ASSERT_FALSE(whole.isEmpty());
    // The engine's output of the whole part, read back as a start, is that output: nothing is
    // lost or doubled where its segments meet.
    EXPECT_EQ(text_of(model.ctx, whole_tokens), whole);

    std::vector<DecodedToken> draft_tokens;
    const AudioBuffer draft = first_seconds(jfk, 6.0);
    ASSERT_FALSE(decode(draft, &draft_tokens).isEmpty());
    const std::vector<DecodedToken> start = _known_start(model.ctx, Draft{draft, draft_tokens}, part);
    ASSERT_FALSE(start.empty()) << "the draft of the first 6 s gave nothing to start with";
    const QString start_text = text_of(model.ctx, start);

    TranscriptionTrace trace;
    const QString continued = decode(part, nullptr, &start, &trace);
    EXPECT_EQ(trace.known_start_tokens, static_cast<int>(start.size()));
    EXPECT_TRUE(continued.startsWith(start_text)) << qPrintable(continued) << " / " << qPrintable(start_text);
    EXPECT_LE(test::word_edits(test::spoken_words(whole), test::spoken_words(continued)), 1)
        << qPrintable(whole) << " / " << qPrintable(continued);
}

TEST_F(KnownStart, AStartIsTakenAsGivenAndTheRestIsStillHeard)
{
    // Written as no search would write it: the output has it so, and goes on with the speech.
    const AudioBuffer part = first_seconds(jfk, 11.0);
    const std::vector<DecodedToken> start = output_of(model.ctx, " AND SO MY FELLOW AMERICANS,");
    const QString text = decode(part, nullptr, &start);
    EXPECT_TRUE(text.startsWith(QLatin1String("AND SO MY FELLOW AMERICANS,"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String("for your country"), Qt::CaseInsensitive)) << qPrintable(text);
}

// ---- through the work ahead, on the size that makes drafts -------------------------------------

TEST(KnownStartAhead, ADictationsLastPartStartsFromADraftAndEachWordComesOnce)
{
    LoadedModel probe;
    QString vad;
    std::string why;
    const QString weights = test::load_trained("ggml-small.en.bin", probe, vad, why);
    if (weights.isEmpty())
        GTEST_SKIP() << why << " (tests/support/fetch_test_whisper.sh fetches them)";
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty() || !_can_force_start())
        GTEST_SKIP() << "needs jfk.wav and an engine that takes a known start";
    ASSERT_TRUE(_drafts_pay(probe.ctx));
    test::PrivateHub hub;
    test::ScopedEnv offline{"HF_HUB_OFFLINE", QByteArray("1")};
    const ModelFileRef ref = model_file_ref(QStringLiteral("small.en"), QStringLiteral("int8"));
    const QString placed = test::seed_cache(hub.cache(), ref.repo, ref.filename, QByteArray());
    ASSERT_TRUE(QFile::remove(placed) && QFile::link(QFileInfo(weights).absoluteFilePath(), placed));
    test::seed_cache(hub.cache(), VAD_REPO, VAD_FILE, test::read_file(vad));
    Transcriber t(QStringLiteral("small.en"), QStringLiteral("cpu"), QStringLiteral("int8"));
    t.n_threads = 2;
    t.load();

    // The press 0.1 s after the last word: the last part is open until then.
    AudioBuffer recording = test::room(0.4, 3);
    const AudioBuffer said = test::read_wav(wav);
    recording.insert(recording.end(), said.begin(), said.end());
    const AudioBuffer after = test::room(0.1, 4);
    recording.insert(recording.end(), after.begin(), after.end());
    const QString plain = t.transcribe(recording, QStringLiteral("en"), true, QString());
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(t.last_trace().known_start_tokens, 0);

    // Each look waits for the work it started, so that every draft is made; the last look comes
    // half a second before the press, while the speaker is still in the last part.
    t.open_ahead();
    const auto step = static_cast<std::size_t>(0.15 * SAMPLE_RATE);
    for (std::size_t n = SAMPLE_RATE; n + SAMPLE_RATE / 2 <= recording.size(); n += step) {
        t.look_ahead(AudioBuffer(recording.begin(), recording.begin() + static_cast<std::ptrdiff_t>(n)), QStringLiteral("en"), true, QString());
        ASSERT_TRUE(t.wait_ahead(n, std::chrono::minutes(2)));
    }
    t.close_ahead(true);
    const QString text = t.transcribe(recording, QStringLiteral("en"), true, QString());
    const TranscriptionTrace trace = t.last_trace();
    EXPECT_GT(trace.known_start_tokens, 0) << "the last part was decoded from nothing; parts " << trace.parts << ", made ahead "
                                           << trace.parts_made_ahead << ", the last " << trace.last_part_seconds << " s";
    EXPECT_LE(test::word_edits(test::spoken_words(plain), test::spoken_words(text)), 1)
        << qPrintable(plain) << " / " << qPrintable(text);
}

}  // namespace
