// The 8-bit files made here from a plain Whisper file: the bytes the engine's own quantize tool
// makes, made once for each copy of the plain file, remade when damaged, and the plain file
// loaded instead when none can be made.
#include "model_files.h"
#include "speech_test_support.h"
#include "transcriber.h"
#include "whisper_file.h"
#include "whisper_quantize.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace talvoro;

namespace {

QByteArray sha256(const QString& path)
{
    return QCryptographicHash::hash(test::read_file(path), QCryptographicHash::Sha256).toHex();
}

QString trained(const char* file)
{
    const QString path = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR") + QLatin1Char('/') + QLatin1String(file);
    return QFileInfo(path).isFile() ? path : QString();
}

TEST(MadeInt8, SameBytesAsTheEnginesOwnTool)
{
    const QString tool = qEnvironmentVariable("TALVORO_QUANTIZE_TOOL");
    const QString plain = trained("ggml-tiny.en.bin");
    if (tool.isEmpty() || plain.isEmpty())
        GTEST_SKIP() << "needs the engine's quantize tool and the trained tiny.en weights";
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours.bin"), theirs = dir.filePath("theirs.bin");
    quantize_whisper_file(plain, ours);
    QProcess p;
    p.start(tool, {plain, theirs, "q8_0"});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(sha256(ours), sha256(theirs));
    EXPECT_LT(QFileInfo(ours).size(), QFileInfo(plain).size() * 6 / 10);  // 8 bits and a scale per 32 weights
}

TEST(MadeInt8, TheEnglishOnlyModelLoadsAndTranscribesFromItsMadeFile)
{
    const QString plain = trained("ggml-tiny.en.bin");
    const QString jfk = test::test_data("jfk.wav");
    const QByteArray vad = test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin");
    if (plain.isEmpty() || jfk.isEmpty() || vad.isEmpty())
        GTEST_SKIP() << "needs the trained tiny.en weights, jfk.wav and the voice-activity model";
    test::PrivateHub hub;
    test::ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
    test::seed_cache(hub.cache(), WHISPER_REPO, "ggml-tiny.en.bin", test::read_file(plain));
    test::seed_cache(hub.cache(), VAD_REPO, VAD_FILE, vad);

    Transcriber t("tiny.en", "cpu", "auto");
    t.load();
    EXPECT_EQ(t.active_compute(), "int8");
    EXPECT_TRUE(t.model()->path.contains("/made/ggml-tiny.en-q8_0-")) << t.model()->path.toStdString();
    const QString text =
        t.transcribe(test::read_wav(jfk), QStringLiteral("en"), true).toLower().remove(QRegularExpression("[^a-z ]"));
    EXPECT_TRUE(text.contains("ask not what your country can do for you")) << text.toStdString();
}

class MadeFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = test::test_model_bytes("for-tests-ggml-tiny.en.bin");
        if (model.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
        plain = test::seed_cache(hub.cache(), WHISPER_REPO, "ggml-tiny.en.bin", model);
        repo = hub::repo_folder(WHISPER_REPO, hub.cache());
    }
    test::PrivateHub hub;
    QByteArray model;
    QString plain, repo;
};

TEST_F(MadeFiles, MadeOnceForEachCopyOfThePlainFile)
{
    EXPECT_FALSE(made_int8_file(repo, plain).has_value());
    const QString made = make_int8_file(repo, plain);
    ASSERT_NE(made, plain);
    EXPECT_TRUE(made.startsWith(repo + "/made/ggml-tiny.en-q8_0-"));
    EXPECT_EQ(made_int8_file(repo, plain), made);
    EXPECT_EQ(cached_model_file("tiny.en", "int8", hub.cache()), made);
    EXPECT_EQ(cached_model_file("tiny.en", "float16", hub.cache()), plain);
    const QDateTime written = QFileInfo(made).lastModified();
    EXPECT_EQ(make_int8_file(repo, plain), made);
    EXPECT_EQ(QFileInfo(made).lastModified(), written);  // not made again

    // A newer copy of the plain file (the same name, downloaded again) gets a file of its own,
    // and the one made from the old copy goes.
    test::write_file(plain, model);
    QFile(plain).setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    const QString again = make_int8_file(repo, plain);
    EXPECT_NE(again, made);
    EXPECT_TRUE(QFileInfo(again).isFile());
    EXPECT_FALSE(QFileInfo(made).exists());
}

TEST_F(MadeFiles, ADamagedMadeFileIsMadeAgain)
{
    const QString made = make_int8_file(repo, plain);
    QByteArray cut = test::read_file(made);
    cut.chop(cut.size() / 2);
    test::write_file(made, cut);
    EXPECT_FALSE(made_int8_file(repo, plain).has_value());
    EXPECT_EQ(cached_model_file("tiny.en", "int8", hub.cache()), plain);  // loadable meanwhile
    EXPECT_EQ(make_int8_file(repo, plain), made);
    EXPECT_NO_THROW(check_whisper_file(made));
}

TEST_F(MadeFiles, ThePlainFileServesWhenNoneCanBeMade)
{
    test::write_file(repo + "/made", "a file where the folder would be");
    test::CapturedStdout out;
    EXPECT_EQ(make_int8_file(repo, plain), plain);
    EXPECT_TRUE(out.text().contains("[transcriber] cannot make the 8-bit model file")) << out.text().toStdString();
    EXPECT_EQ(cached_model_file("tiny.en", "int8", hub.cache()), plain);
}

TEST_F(MadeFiles, AFileQuantisedAlreadyIsLoadedAsItIs)
{
    const QString made = make_int8_file(repo, plain);
    const QString quantised = test::seed_cache(hub.cache(), WHISPER_REPO, "ggml-base.en.bin", test::read_file(made));
    test::CapturedStdout out;
    EXPECT_EQ(make_int8_file(repo, quantised), quantised);
    EXPECT_TRUE(out.text().isEmpty()) << out.text().toStdString();
}

TEST_F(MadeFiles, AMadeFileTheEngineRefusesGivesWayToThePlainFile)
{
    const QByteArray vad = test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin");
    test::seed_cache(hub.cache(), VAD_REPO, VAD_FILE, vad);
    test::ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
    // Sound in its layout, but with a tensor the engine does not know.
    const QString made = make_int8_file(repo, plain);
    QByteArray bytes = test::read_file(made);
    const std::int32_t header[] = {1, 5, 0, 32};
    bytes.append(reinterpret_cast<const char*>(header), sizeof header).append("bogus").append(QByteArray(32 * 4, '\0'));
    test::write_file(made, bytes);

    test::CapturedStdout out;
    Transcriber t("tiny.en", "cpu", "int8");
    t.load();
    EXPECT_EQ(t.model()->path, plain);
    EXPECT_EQ(t.active_compute(), "float16");
    EXPECT_TRUE(out.text().contains("loading '" + plain + "' instead")) << out.text().toStdString();
}

}  // namespace
