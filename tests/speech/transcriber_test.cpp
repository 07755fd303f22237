// The recognizer on the real engine: the name table, device and precision resolution, loading
// from the hub cache, the GPU-to-CPU fallback, damaged model files, the voice-activity filter and
// transcriptions running side by side. The test models have real shapes but no weights,
// so their text is meaningless; trained weights, when available, check the words (jfk.wav).
#include "speech_test_support.h"
#include "transcriber.h"
#include "word_errors.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

using namespace talvoro;
using talvoro::test::what;
using talvoro::test::PrivateHub;
using talvoro::test::ScopedEnv;

namespace {

// The check against the download script applies only to files from this repository, because the
// names listed there say nothing about files kept elsewhere.
const QString WHISPER = QStringLiteral("ggerganov/whisper.cpp");

// A private, offline cache holding the test model for `size` (as its 8-bit file) and
// the voice-activity model.
class CachedModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the tests below can
        // read the model bytes without checking again. Only the tiny.en file is probed here.
        if (test::test_model("for-tests-ggml-tiny.en.bin").isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
    }
    // The precision decides only the repository and file name under which the bytes are stored;
    // the content is the same test model either way. seed("base", "float16") therefore puts the
    // base test model under ggml-base.bin and leaves the 8-bit name absent, which is what the
    // fallback tests rely on.
    QString seed(const QString& size, const QString& precision = QStringLiteral("int8"))
    {
        const ModelFileRef ref = model_file_ref(size, precision);
        return test::seed_cache(hub.cache(), ref.repo, ref.filename,
                                test::test_model_bytes("for-tests-ggml-" + size + ".bin"));
    }
    // Kept apart from seed() so that a test can have a recognizer model in the cache and no
    // voice-activity model.
    void seed_vad()
    {
        test::seed_cache(hub.cache(), VAD_REPO, VAD_FILE, test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin"));
    }
    PrivateHub hub;
    // With the hub offline, a file that was not seeded gives an error at once instead of a
    // download, so each test sees exactly the files it put in the cache. Members go in reverse
    // order, so this variable is restored before the hub is torn down.
    ScopedEnv offline{"HF_HUB_OFFLINE", QByteArray("1")};
};

// ---- tables ---------------------------------------------------------------------------------

TEST(ModelChoices, ListsTheElevenModelsInOrder)
{
    const auto& c = MODEL_CHOICES();
    // An assertion rather than an expectation: the lines below index into the list, and a shorter
    // one would be read past its end.
    ASSERT_EQ(c.size(), 11u);
    EXPECT_EQ(c.front(), std::make_pair(QStringLiteral("Tiny (English, fastest)"), QStringLiteral("tiny.en")));
    EXPECT_EQ(c[4], std::make_pair(QStringLiteral("Small (English, recommended)"), QStringLiteral("small.en")));
    EXPECT_EQ(c.back(), std::make_pair(QStringLiteral("Distil Large v3 (English, fast)"), QStringLiteral("distil-large-v3")));
    // Every name offered to the user must be a known size; otherwise it would not be looked up in
    // the table of sizes.
    for (const auto& [label, name] : c)
        EXPECT_TRUE(is_size_name(name)) << name.toStdString();
}

TEST(ModelTable, NamesOnlyFilesTheHubPublishes)
{
    const QString script = test::test_data("download-ggml-model.sh");
    if (script.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no download-ggml-model.sh";
    const QString text = QString::fromUtf8(test::read_file(script));
    // The capture takes everything up to the closing quote, line breaks included, so a list spread
    // over several lines is read whole. Splitting on whitespace then drops the empty pieces, and
    // an entry such as tiny.en becomes ggml-tiny.en.bin, the form the table uses.
    const auto m = QRegularExpression(QStringLiteral("models=\"([^\"]*)\"")).match(text);
    ASSERT_TRUE(m.hasMatch());
    QStringList published;
    for (const QString& model : m.captured(1).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        published << "ggml-" + model + ".bin";
    for (const auto& [label, name] : MODEL_CHOICES())
        for (const QString precision : {"int8", "float16"}) {
            const ModelFileRef ref = model_file_ref(name, precision);
            // A choice whose file lives in another repository is passed over, since the script
            // cannot confirm it.
            if (ref.repo == WHISPER) {
                EXPECT_TRUE(published.contains(ref.filename)) << ref.filename.toStdString();
            }
        }
}

struct FileCase {
    const char* name;
    const char* int8;
    bool made;  // the 8-bit file is made here from the plain one
    const char* float16;
};

class SizeFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(SizeFileTest, PicksThePublishedFilePerPrecision)
{
    const ModelFileRef int8 = model_file_ref(GetParam().name, "int8");
    EXPECT_EQ(int8.filename, GetParam().int8);
    EXPECT_EQ(int8.make_int8, GetParam().made);
    const ModelFileRef plain = model_file_ref(GetParam().name, "float16");
    EXPECT_EQ(plain.filename, GetParam().float16);
    EXPECT_FALSE(plain.make_int8);
}

// The English-only sizes publish only 5-bit files, slower on the CPU than the plain file: their
// 8-bit file is made from the plain one.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeFileTest,
                         ::testing::Values(FileCase{"tiny.en", "ggml-tiny.en.bin", true, "ggml-tiny.en.bin"},
                                           FileCase{"tiny", "ggml-tiny-q8_0.bin", false, "ggml-tiny.bin"},
                                           FileCase{"base.en", "ggml-base.en.bin", true, "ggml-base.en.bin"},
                                           FileCase{"small.en", "ggml-small.en.bin", true, "ggml-small.en.bin"},
                                           FileCase{"medium.en", "ggml-medium.en.bin", true, "ggml-medium.en.bin"},
                                           FileCase{"large-v3", "ggml-large-v3-q5_0.bin", false, "ggml-large-v3.bin"},
                                           FileCase{"large-v3-turbo", "ggml-large-v3-turbo-q8_0.bin", false,
                                                    "ggml-large-v3-turbo.bin"},
                                           FileCase{"distil-large-v3", "ggml-distil-large-v3.bin", false,
                                                    "ggml-distil-large-v3.bin"}));

TEST(ModelTable, RefusesNamesThatAreNeitherSizeNorRepository)
{
    // A parent directory, an absolute path, a full URL, a backslash and a known size followed by a
    // path must all throw, so none of them can turn into a cache path or a download. A plain
    // owner/name pair, checked last, is the one form besides a size that is accepted.
    for (const char* bad : {"..", "/tmp/model.bin", "https://example.com/a/b", "a\\b", "tiny.en/../x"})
        EXPECT_FALSE(what([&] { model_file_ref(bad, "int8"); }).isEmpty()) << bad;
    // The size is valid, so the error can only come from the precision.
    EXPECT_TRUE(what([] { model_file_ref("tiny.en", "int4"); }).contains("unknown compute type"));
    EXPECT_EQ(model_file_ref("someone/model", "int8").repo, "someone/model");
}

// A repository's file list, the precision asked for and the file that must be picked; an empty
// `chosen` means that no file fits.
struct ChooseCase {
    std::vector<QString> files;
    const char* compute;
    const char* chosen;
};

class ChooseTest : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseTest, ChoosesByPrecisionMark)
{
    EXPECT_EQ(choose_model_file(GetParam().files, GetParam().compute), GetParam().chosen);
}

// For int8, q8_0 wins over q5_1 and q5_1 over q5_0, although the preferred file is listed last in
// both cases. For float16 the unmarked file wins, but a quantized one is taken when it stands
// alone. A Silero file is never mistaken for a recognizer, and a model in a subfolder does not
// count, so the last list yields an empty name.
INSTANTIATE_TEST_SUITE_P(
    Files, ChooseTest,
    ::testing::Values(
        ChooseCase{{"ggml-model.bin", "ggml-model-q5_1.bin", "ggml-model-q8_0.bin"}, "int8", "ggml-model-q8_0.bin"},
        ChooseCase{{"ggml-model.bin", "ggml-model-q5_0.bin", "ggml-model-q5_1.bin"}, "int8", "ggml-model-q5_1.bin"},
        ChooseCase{{"ggml-model.bin", "ggml-model-q5_1.bin"}, "float16", "ggml-model.bin"},
        ChooseCase{{"ggml-model-q5_1.bin"}, "float16", "ggml-model-q5_1.bin"},
        ChooseCase{{"ggml-model.bin", "ggml-silero-v5.1.2.bin"}, "int8", "ggml-model.bin"},
        ChooseCase{{"README.md", "sub/ggml-model.bin", "config.json"}, "int8", ""}));

TEST(Resolve, AutoFollowsTheCudaTest)
{
    // Only the "auto" device depends on the machine, so the expected pair for it is worked out at
    // run time. An explicit "cuda" stays "cuda" even without such a device; the failure is left to
    // the load, which then falls back.
    const bool cuda = cuda_available();
    EXPECT_EQ(_resolve("cpu", "auto"), std::make_pair(QStringLiteral("cpu"), QStringLiteral("int8")));
    EXPECT_EQ(_resolve("cuda", "auto"), std::make_pair(QStringLiteral("cuda"), QStringLiteral("float16")));
    EXPECT_EQ(_resolve("auto", "auto"), cuda ? std::make_pair(QStringLiteral("cuda"), QStringLiteral("float16"))
                                             : std::make_pair(QStringLiteral("cpu"), QStringLiteral("int8")));
    // Explicit values pass through unchanged, even a pair the loader may not support.
    EXPECT_EQ(_resolve("cpu", "float16"), std::make_pair(QStringLiteral("cpu"), QStringLiteral("float16")));
    EXPECT_EQ(_resolve("mps", "int8_float16"), std::make_pair(QStringLiteral("mps"), QStringLiteral("int8_float16")));
}

TEST(Clean, CollapsesWhitespace)
{
    EXPECT_EQ(_clean(" Hello there. How are you?"), "Hello there. How are you?");
    // Segments start with a space of their own, so joining them and collapsing the result must
    // leave one space between sentences and none in front.
    EXPECT_EQ(_clean(QString(" Hello there.") + " How are you?"), "Hello there. How are you?");
    EXPECT_EQ(_clean(" line\nbreak  and\tdoubled   spaces "), "line break and doubled spaces");
    // The no-break space U+00A0 and the em space U+2003 count as whitespace too, and each becomes
    // a plain space.
    EXPECT_EQ(_clean(QString::fromUtf8("a\u00a0b\u2003c")), "a b c");
    EXPECT_EQ(_clean("   "), "");
}

// ---- loading --------------------------------------------------------------------------------

TEST(Transcriber, EmptyAudioGivesEmptyTextWithoutLoading)
{
    PrivateHub hub;
    ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
    // None of these settings could load: the repository is not in the cache, the hub is offline
    // and the precision is unknown. A quiet return of empty text therefore shows that empty audio
    // is answered before any of them is looked at.
    Transcriber t("nobody/none", "cuda", "weird");
    EXPECT_EQ(t.transcribe({}, "en", true, "prompt"), "");
    EXPECT_FALSE(t.is_loaded());
    EXPECT_FALSE(t.active_device().has_value());
}

TEST_F(CachedModels, LoadsFromTheCacheAndKeepsTheModel)
{
    seed("tiny.en");
    seed_vad();
    Transcriber t("tiny.en", "auto", "auto");
    EXPECT_FALSE(t.active_device().has_value());
    test::CapturedStdout out;
    t.load();
    EXPECT_EQ(out.text(), "") << "no console line without a GPU attempt";
    EXPECT_EQ(t.active_device(), cuda_available() ? "cuda" : "cpu");
    EXPECT_EQ(t.active_compute(), cuda_available() ? "float16" : "int8");
    t.load();  // nothing to do
    EXPECT_TRUE(t.is_loaded());
    t.configure("tiny.en", "auto", "auto");
    EXPECT_TRUE(t.is_loaded()) << "same settings keep the model";
    EXPECT_TRUE(t.active_device().has_value());
    // Going from "auto" to "float16" counts as a change of settings, so the model goes, and the
    // active device and precision go with it. They describe what is loaded, not what is
    // configured.
    t.configure("tiny.en", "auto", "float16");
    EXPECT_FALSE(t.is_loaded()) << "a changed compute type drops the model";
    EXPECT_FALSE(t.active_device().has_value());
    EXPECT_FALSE(t.active_compute().has_value());
}

TEST_F(CachedModels, GpuFailureFallsBackToTheCpuWithAConsoleLine)
{
    if (cuda_available())
        GTEST_SKIP() << "a CUDA device is present: the GPU load would succeed";
    // Only the 8-bit file is in the cache. On "cuda" the precision "auto" means float16, so
    // reaching int8 below shows that the fallback picks the precision again for the CPU.
    seed("base");
    seed_vad();
    Transcriber t("base", "cuda", "auto");
    test::CapturedStdout out;
    t.load();
    EXPECT_EQ(out.text(), "[transcriber] GPU load failed (no CUDA device is available); falling back to CPU.\n");
    EXPECT_EQ(t.active_device(), "cpu");
    EXPECT_EQ(t.active_compute(), "int8");
}

TEST_F(CachedModels, FallbackUsesThe16BitFileWhenNo8BitFileIsCached)
{
    if (cuda_available())
        GTEST_SKIP() << "a CUDA device is present";
    // Here the 8-bit file is the one missing. The fallback must make do with the 16-bit file and
    // report float16, not the precision it would rather have had.
    seed("base", "float16");
    seed_vad();
    Transcriber t("base", "cuda", "float16");
    test::CapturedStdout out;
    t.load();
    EXPECT_TRUE(out.text().startsWith("[transcriber] GPU load failed ("));
    EXPECT_EQ(t.active_device(), "cpu");
    EXPECT_EQ(t.active_compute(), "float16") << "the precision actually loaded";
}

TEST_F(CachedModels, UnknownDeviceFallsBackToo)
{
    seed("tiny.en");
    seed_vad();
    // No CUDA check is needed here: "tpu" is refused on any machine, and it takes the same
    // fallback path and prints the same line as a failed GPU load.
    Transcriber t("tiny.en", "tpu", "int8");
    test::CapturedStdout out;
    t.load();
    EXPECT_EQ(out.text(), "[transcriber] GPU load failed (unsupported device 'tpu'); falling back to CPU.\n");
    EXPECT_EQ(t.active_device(), "cpu");
}

TEST_F(CachedModels, MissingModelOfflineFailsWithTheHubsMessage)
{
    // Nothing was seeded, so the cache lookup misses. The device is already the CPU, so no
    // fallback stands between the hub's error and the caller.
    Transcriber t("small.en", "cpu", "int8");
    const QString msg = what([&] { t.load(); });
    EXPECT_TRUE(msg.contains("HF_HUB_OFFLINE")) << msg.toStdString();
    EXPECT_FALSE(t.is_loaded());
    EXPECT_FALSE(t.active_device().has_value());
}

// Damaged model files: a load failure with a message, never a crash.
struct Damage {
    const char* name;
    // Takes the intact file by value and returns the damaged one, so no case can affect the bytes
    // another case starts from.
    std::function<QByteArray(QByteArray)> apply;
    const char* message;
};

// CachedModels already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DamagedModelTest : public CachedModels, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedModelTest, FailsToLoadWithAMessage)
{
    const QByteArray good = test::test_model_bytes("for-tests-ggml-tiny.en.bin");
    const ModelFileRef ref = model_file_ref("tiny.en", "int8");
    // The damaged bytes go under the exact name the loader looks for, and the voice-activity model
    // is put in place intact, so the recognizer file is the only thing that can fail.
    test::seed_cache(hub.cache(), ref.repo, ref.filename, GetParam().apply(good));
    seed_vad();
    Transcriber t("tiny.en", "cpu", "int8");
    const QString msg = what([&] { t.load(); });
    EXPECT_TRUE(msg.contains(GetParam().message)) << msg.toStdString();
    // A failed load must leave nothing behind: neither a half-read model nor a device name.
    EXPECT_FALSE(t.is_loaded());
    EXPECT_FALSE(t.active_device().has_value());
}

// Overwrites four bytes at `offset` in the machine's own byte order. The array is a by-value copy
// that detaches on data(), so the caller's bytes stay as they were. Offset plus four must lie
// inside the array.
QByteArray set_int(QByteArray b, int offset, qint32 v)
{
    std::memcpy(b.data() + offset, &v, 4);
    return b;
}

// The cuts move through the file from nothing at all to one byte short. Seven extra bytes are
// reported as "truncated" as well, so the length must match exactly, not merely suffice. The
// edited cases keep the full length, so only the check of the values can catch them: a size of 1
// << 30 has to be refused before memory is set aside for it. The HTML page is long enough to have
// four leading bytes and fails on those.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedModelTest,
    ::testing::Values(
        Damage{"Empty", [](QByteArray) { return QByteArray(); }, "truncated"},
        Damage{"MagicOnly", [](QByteArray b) { return b.left(4); }, "truncated"},
        Damage{"HalfTheHeader", [](QByteArray b) { return b.left(30); }, "truncated"},
        Damage{"InTheMelFilters", [](QByteArray b) { return b.left(5000); }, "truncated"},
        Damage{"InTheVocabulary", [](QByteArray b) { return b.left(b.size() / 2); }, "truncated"},
        Damage{"LastByteMissing", [](QByteArray b) { return b.left(b.size() - 1); }, "truncated"},
        Damage{"TrailingGarbage", [](QByteArray b) { return b + QByteArray(7, 'x'); }, "truncated"},
        Damage{"BadMagic", [](QByteArray b) { return set_int(b, 0, 0x12345678); }, "bad magic"},
        Damage{"HugeAudioContext", [](QByteArray b) { return set_int(b, 8, 1 << 30); }, "implausible hyper-parameters"},
        Damage{"NegativeVocabulary", [](QByteArray b) { return set_int(b, 4, -5); }, "implausible hyper-parameters"},
        Damage{"MismatchedStates", [](QByteArray b) { return set_int(b, 28, 999); }, "implausible hyper-parameters"},
        Damage{"HugeMelFilter", [](QByteArray b) { return set_int(b, 48, 1 << 30); }, "implausible mel filters"},
        Damage{"NotAModel", [](QByteArray) { return QByteArray("<html>rate limited</html>"); }, "bad magic"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- transcription --------------------------------------------------------------------------

TEST_F(CachedModels, SilenceWithTheFilterOnGivesEmptyText)
{
    seed("tiny.en");
    seed_vad();
    Transcriber t("tiny.en", "cpu", "int8");
    // One second of zeros. There is no load() before it: the call loads the model itself, as the
    // active device then shows.
    EXPECT_EQ(t.transcribe(AudioBuffer(SAMPLE_RATE, 0.0f), "en", true), "");
    EXPECT_EQ(t.active_device(), "cpu");
}

TEST_F(CachedModels, SpeechRunsThroughTheWholeEngine)
{
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    seed("tiny.en");
    seed_vad();
    Transcriber t("tiny.en", "cpu", "int8");
    const AudioBuffer audio = test::read_wav(wav);
    ASSERT_GT(audio.size(), 10u * SAMPLE_RATE);
    for (bool vad : {true, false}) {
        // The words mean nothing with these weights, so only the form is checked: one line, no
        // double spaces, nothing to trim. The loop runs the engine both with and without the
        // filter.
        const QString text = t.transcribe(audio, std::nullopt, vad, "Kennedy");
        EXPECT_FALSE(text.contains('\n'));
        EXPECT_FALSE(text.contains("  "));
        EXPECT_EQ(text, text.trimmed());
    }
    EXPECT_TRUE(what([&] { t.transcribe(audio, "xx-nope", false); }).contains("unknown language code"));
}

TEST_F(CachedModels, FilterWithoutItsModelFailsTheTranscriptionNotTheLoad)
{
    // The voice-activity model is left out on purpose. Loading must succeed without it, and only a
    // transcription that asks for the filter fails, with a message naming the missing file.
    seed("tiny.en");
    Transcriber t("tiny.en", "cpu", "int8");
    t.load();
    EXPECT_TRUE(t.is_loaded());
    const QString msg = what([&] { t.transcribe(AudioBuffer(SAMPLE_RATE, 0.0f), "en", true); });
    EXPECT_TRUE(msg.contains("ggml-silero")) << msg.toStdString();
}

// A fast sine of about 126 samples per cycle, shaped by a slow one of about 9000, never louder
// than 0.3. The result depends only on the length, so two calls give equal buffers and their texts
// can be compared.
AudioBuffer tones(int seconds)
{
    AudioBuffer a(static_cast<std::size_t>(seconds) * SAMPLE_RATE);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 0.0007f);
    return a;
}

TEST_F(CachedModels, TwoTranscriptionsRunTogetherOnOneModel)
{
    seed("tiny.en");
    seed_vad();
    Transcriber t("tiny.en", "cpu", "int8");
    t.n_threads = 2;
    t.load();
    const AudioBuffer audio = tones(2);
    // The reference text is made before any thread starts; what runs at the same time must not
    // change it.
    const QString alone = t.transcribe(audio, "en", false);
    std::vector<QString> results(2), errors(2);
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            // An exception leaving a thread's function would end the whole program, so it is
            // stored and checked after the join. Each thread writes only to its own slot, so no
            // lock is needed.
            try {
                results[k] = t.transcribe(audio, "en", false);
            } catch (const std::exception& e) {
                errors[k] = e.what();
            }
        });
    for (auto& th : threads)
        th.join();
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(errors[k], "");
        EXPECT_EQ(results[k], alone) << "each transcription has its own state";
    }
}

TEST_F(CachedModels, ConfigureLetsGoWhileAHolderKeepsTheModel)
{
    seed("tiny.en");
    seed_vad();
    Transcriber t("tiny.en", "cpu", "int8");
    t.load();
    // A second owner beside the recognizer. Once configure() has let go, a use count of 1 shows
    // that this pointer is the only one left.
    const std::shared_ptr<LoadedModel> held = t.model();
    ASSERT_TRUE(held);
    const QString before = transcribe_with(*held, tones(1), "en", std::nullopt, {}, 2);
    // base.en is not in the cache, and that does no harm: configure() only drops the old model and
    // leaves loading for later.
    t.configure("base.en", "cpu", "int8");
    EXPECT_FALSE(t.model());
    EXPECT_EQ(held.use_count(), 1) << "the recognizer let go";
    EXPECT_EQ(transcribe_with(*held, tones(1), "en", std::nullopt, {}, 2), before) << "still usable";
}

TEST_F(CachedModels, EmptyPromptIsNoPrompt)
{
    seed("tiny.en");
    seed_vad();
    Transcriber t("tiny.en", "cpu", "int8");
    EXPECT_EQ(t.transcribe(tones(1), "en", false, ""), t.transcribe(tones(1), "en", false));
}

// ---- trained weights ------------------------------------------------------------------------


TEST(TrainedWeights, JfkBecomesTheKnownSentence)
{
    const QString weights = qEnvironmentVariable("TALVORO_REAL_WHISPER");
    if (weights.isEmpty() || !QFile::exists(weights))
        GTEST_SKIP() << "no trained Whisper weights: set TALVORO_REAL_WHISPER to a ggml base model file";
    const QString wav = test::test_data("jfk.wav");
    if (wav.isEmpty())
        GTEST_SKIP() << "TALVORO_TEST_DATA has no jfk.wav";
    PrivateHub hub;
    ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
    // The weights are stored under the 8-bit name of "base" whatever their real precision, because
    // that is the file an int8 load on the CPU looks for.
    const ModelFileRef ref = model_file_ref("base", "int8");
    test::seed_cache(hub.cache(), ref.repo, ref.filename, test::read_file(weights));
    const QString vad_model = test::test_model("for-tests-silero-v6.2.0-ggml.bin");
    // The voice-activity model is optional: the sentence is transcribed with the filter off, and
    // only the silence check at the end needs it.
    if (!vad_model.isEmpty())
        test::seed_cache(hub.cache(), VAD_REPO, VAD_FILE, test::read_file(vad_model));

    Transcriber t("base", "cpu", "int8");
    const QString text = t.transcribe(test::read_wav(wav), "en", false);
    const QString expected = "And so my fellow Americans, ask not what your country can do for you, ask what you can do "
                             "for your country.";
    const double rate = test::word_error_rate(test::spoken_words(expected), test::spoken_words(text));
    std::printf("jfk.wav -> \"%s\" (WER %.3f)\n", text.toUtf8().constData(), rate);
    // The sentence has 22 words, so two wrong ones give 2/22 = 0.091 and pass, while three give
    // 0.136 and fail.
    EXPECT_LE(rate, 0.1) << text.toStdString();
    if (!vad_model.isEmpty()) {
        EXPECT_EQ(t.transcribe(AudioBuffer(SAMPLE_RATE, 0.0f), "en", true), "");
    }
}

}  // namespace
