// The headless self-test, in-process and as the real program, against a hub stand-in that
// serves the tiny.en test model and the voice-activity model.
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

struct ReprCase {
    const char* in;
    const char* out;
};

class QuotedReprTest : public ::testing::TestWithParam<ReprCase> {};

TEST_P(QuotedReprTest, EscapesLikeThePrintedForm)
{
    EXPECT_EQ(quoted_repr(QString::fromUtf8(GetParam().in)).toStdString(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedReprTest,
    ::testing::Values(ReprCase{"", "''"}, ReprCase{"hello", "'hello'"}, ReprCase{"it's", "\"it's\""},
                      ReprCase{"say \"hi\"", "'say \"hi\"'"}, ReprCase{"it's \"x\"", "'it\\'s \"x\"'"},
                      ReprCase{"back\\slash", "'back\\\\slash'"}, ReprCase{"a\nb\rc\td", "'a\\nb\\rc\\td'"},
                      ReprCase{"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'"}, ReprCase{"caf\xc3\xa9 \xe2\x80\x94 ok", "'caf\xc3\xa9 \xe2\x80\x94 ok'"},
                      ReprCase{"nb\xc2\xa0sp", "'nb\\xa0sp'"}, ReprCase{"zw\xe2\x80\x8bsp", "'zw\\u200bsp'"},
                      ReprCase{"line\xe2\x80\xa8sep", "'line\\u2028sep'"}, ReprCase{"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},
                      ReprCase{"\xf3\xa0\x80\x81", "'\\U000e0001'"}, ReprCase{"\xee\x80\x80", "'\\ue000'"}));

TEST(QuotedRepr, LoneSurrogateIsEscaped)
{
    QString s = QStringLiteral("a");
    s += QChar(0xd800);
    EXPECT_EQ(quoted_repr(s), "'a\\ud800'");
}

class SelfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray model = test::test_model_bytes("for-tests-ggml-tiny.en.bin");
        const QByteArray vad = test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin");
        if (model.isEmpty() || vad.isEmpty())
            GTEST_SKIP() << test::NO_TEST_MODELS;
        server.serve("ggerganov/whisper.cpp", "ggml-tiny.en.bin", model);
        server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", vad);
    }
    QString log() const { return QString::fromUtf8(test::read_file(selftest_log_path())); }

    HubServer server;
    PrivateHub hub{server.endpoint()};
    test::TempAppData appdata;
};

const char* OK_LINE = "OK cuda=False device=cpu compute=int8 out='' llama_cpp=imported (model not cached)\n";

TEST_F(SelfTest, DownloadsTinyEnAndWritesTheVerdict)
{
    EXPECT_EQ(selftest_log_path(), appdata.base() + "/Talvoro/selftest.log");
    EXPECT_EQ(run_selftest(), 0);
    EXPECT_EQ(log().toStdString(), OK_LINE);
    EXPECT_EQ(server.count("GET", "ggml-tiny.en.bin"), 1);
}

TEST_F(SelfTest, OfflineAndUncachedFailsAndReplacesTheLog)
{
    ASSERT_EQ(run_selftest(), 0);
    ASSERT_TRUE(log().startsWith("OK "));
    PrivateHub empty_cache;  // nothing cached any more, and no network
    ScopedEnv offline("HF_HUB_OFFLINE", QByteArray("1"));
    EXPECT_EQ(run_selftest(), 1);
    const QString text = log();
    EXPECT_TRUE(text.startsWith("FAIL\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("HF_HUB_OFFLINE"));
    EXPECT_TRUE(text.contains("std::runtime_error"));
    EXPECT_FALSE(text.contains("OK cuda")) << "one verdict per log";
}

TEST_F(SelfTest, TheProgramRunsItHeadlessIgnoringTheSettings)
{
    const QString binary = qEnvironmentVariable("TALVORO_BINARY");
    if (binary.isEmpty() || !QFile::exists(binary))
        GTEST_SKIP() << "TALVORO_BINARY is not built";
    // Settings that name other models and devices make no difference.
    test::write_file(appdata.settings_dir() + "/config.json",
                     "{\n  \"model\": \"small\",\n  \"device\": \"cuda\",\n  \"ai_model\": \"llama3.2-1b\"\n}");
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "none-such");  // a Qt application would fail to start
    p.setProcessEnvironment(env);
    p.start(binary, {"--selftest"});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(log().toStdString(), OK_LINE);
}

}  // namespace
