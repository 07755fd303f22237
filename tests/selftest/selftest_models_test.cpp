// The self-test must run the voice-activity model and the decoder, not only load the speech model:
// a broken voice-activity file, which fails every real dictation, must fail the self-test too.
#include "damaged_file.h"
#include "hub_client.h"
#include "selftest.h"
#include "speech_test_support.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::test::HubServer;
using talvoro::test::PrivateHub;
using talvoro::test::ScopedEnv;

namespace {

class SelfTestModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = test::test_model_bytes("for-tests-ggml-tiny.en.bin");
        vad = test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin");
        if (model.isEmpty() || vad.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
        server.serve("ggerganov/whisper.cpp", "ggml-tiny.en.bin", model);
    }
    QString log() const { return QString::fromUtf8(test::read_file(selftest_log_path())); }

    QByteArray model, vad;
    HubServer server;
    PrivateHub hub{server.endpoint()};
    test::TempAppData appdata;
};

TEST_F(SelfTestModels, ABrokenVoiceActivityFileFailsTheSelfTest)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"not a model at all", QByteArray("this is no voice-activity model\n").repeated(64)},
        {"the real file with its weights cut off", vad.left(vad.size() / 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateHub fresh{server.endpoint()};
        server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", c.bytes);
        EXPECT_EQ(run_selftest(), 1);
        const QString text = log();
        EXPECT_TRUE(text.startsWith("FAIL\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("voice-activity")) << text.toStdString();
    }
}

TEST_F(SelfTestModels, TheProgramsSelfTestFailsWithABrokenVoiceActivityFile)
{
    const QString binary = qEnvironmentVariable("TALVORO_BINARY");
    if (binary.isEmpty() || !QFile::exists(binary))
        GTEST_SKIP() << "TALVORO_BINARY is not built";
    server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", QByteArray("no model here\n").repeated(100));
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
    p.start(binary, {"--selftest"});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(log().startsWith("FAIL\n")) << log().toStdString();
}

TEST_F(SelfTestModels, ADamagedCachedFileFailsItWithoutTheNetworkAndIsNamed)
{
    server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", vad);
    for (const char* file : {"ggml-silero-v6.2.0.bin", "ggml-tiny.en.bin"}) {
        SCOPED_TRACE(file);
        PrivateHub fresh{server.endpoint()};
        ASSERT_EQ(run_selftest(), 0) << log().toStdString();
        const QString repo = QString::fromLatin1(file).contains("silero") ? "ggml-org/whisper-vad" : "ggerganov/whisper.cpp";
        const QString path = hub::try_cached_file(repo, file).value_or(QString());
        ASSERT_FALSE(path.isEmpty());
        // A tenth of the bytes changed, size and time kept: the filter still loads such a file
        // and hears no speech anywhere, which on silence passes for the right answer.
        test::damage_file(path, false, true);
        ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
        EXPECT_EQ(run_selftest(), 1);
        const QString text = log();
        EXPECT_TRUE(text.startsWith("FAIL\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("the model file '" + path + "' is damaged: its SHA-256 does not match")) << text.toStdString();
    }
}

TEST_F(SelfTestModels, AWorkingVoiceActivityFileStillPasses)
{
    server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", vad);
    EXPECT_EQ(run_selftest(), 0);
    EXPECT_TRUE(log().startsWith("OK cuda=False device=cpu compute=int8 out=")) << log().toStdString();
}

}  // namespace
