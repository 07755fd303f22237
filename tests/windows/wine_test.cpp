// The Windows package run under Wine on the headless desktop (wine_support.h): the self-test from
// a hub-layout cache and through the hub stand-in, its report when it fails (a damaged cached
// file among the reasons), and the normal start
// with its tray icon docked in the tray host.
#include "damaged_file.h"
#include "speech_test_support.h"
#include "wine_support.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::e2e::run_tool;
using talvoro::test::HubServer;
using talvoro::wine::docked_icon;
using talvoro::wine::windows_path;

namespace {

// Three tests compare the whole log with this line, Windows line end included, so a change to the
// program's wording must be repeated here.
const char* OK_LINE = "OK cuda=False device=cpu compute=int8 out='' llama_cpp=imported (model not cached)\r\n";

class Wine : public wine::WineCase {
protected:
    void serve_models(HubServer& server) const
    {
        server.serve("ggerganov/whisper.cpp", "ggml-tiny.en.bin", model);
        server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", vad);
    }

    bool load_models()
    {
        model = test::test_model_bytes("for-tests-ggml-tiny.en.bin");
        vad = test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin");
        return !model.isEmpty() && !vad.isEmpty();
    }

    QByteArray model, vad;
};

TEST_F(Wine, SelftestPassesFromAHubLayoutCache)
{
    if (!load_models())
        GTEST_SKIP() << test::NO_TEST_MODELS;
    const QString cache = dir.filePath(QStringLiteral("hub"));
    test::seed_cache(cache, "ggerganov/whisper.cpp", "ggml-tiny.en.bin", model);
    test::seed_cache(cache, "ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", vad);
    env.insert(QStringLiteral("HF_HUB_CACHE"), windows_path(cache));
    env.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));

    const e2e::ToolResult r = wine_run({exe, "--selftest"}, 600000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(test::read_file(settings_dir() + QStringLiteral("/selftest.log")).toStdString(), OK_LINE);
    EXPECT_FALSE(QFileInfo::exists(settings_dir() + QStringLiteral("/error.log")))
        << test::read_file(settings_dir() + QStringLiteral("/error.log")).toStdString();
}

TEST_F(Wine, SelftestDownloadsThroughTheHubStandIn)
{
    if (!load_models())
        GTEST_SKIP() << test::NO_TEST_MODELS;
    HubServer server;
    serve_models(server);
    env.insert(QStringLiteral("HF_ENDPOINT"), server.endpoint());
    env.insert(QStringLiteral("HF_HUB_CACHE"), windows_path(dir.filePath(QStringLiteral("empty hub"))));

    const e2e::ToolResult r = wine_run({exe, "--selftest"}, 600000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(test::read_file(settings_dir() + QStringLiteral("/selftest.log")).toStdString(), OK_LINE);
    EXPECT_EQ(server.count("GET", "ggml-tiny.en.bin"), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("empty hub/models--ggerganov--whisper.cpp/refs/main"))));
}

TEST_F(Wine, SelftestFailsOnADamagedVoiceActivityFileWithoutTheNetwork)
{
    // Downloaded through the stand-in (which checks the system's SHA-256 against the hub's), then
    // damaged with its size and time kept: the offline self-test hashes it again and names it.
    if (!load_models())
        GTEST_SKIP() << test::NO_TEST_MODELS;
    HubServer server;
    serve_models(server);
    const QString cache = dir.filePath(QStringLiteral("hub"));
    env.insert(QStringLiteral("HF_ENDPOINT"), server.endpoint());
    env.insert(QStringLiteral("HF_HUB_CACHE"), windows_path(cache));
    ASSERT_EQ(wine_run({exe, "--selftest"}, 600000).code, 0);
    const QString vad_file = QStringLiteral("%1/models--ggml-org--whisper-vad/snapshots/%2/ggml-silero-v6.2.0.bin")
                                 .arg(cache, QLatin1String(HubServer::COMMIT));
    ASSERT_TRUE(QFileInfo::exists(vad_file));
    test::damage_file(vad_file, false, true);
    env.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));

    const e2e::ToolResult r = wine_run({exe, "--selftest"}, 600000);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const QString report = QString::fromUtf8(test::read_file(settings_dir() + QStringLiteral("/selftest.log")));
    EXPECT_TRUE(report.startsWith(QStringLiteral("FAIL\r\n"))) << report.toStdString();
    // Where links cannot be made the blob lies in its snapshot under the file's name, and the
    // sum recorded at download stands in for the name.
    EXPECT_TRUE(report.contains(QStringLiteral("ggml-silero-v6.2.0.bin' is damaged: its SHA-256 ")))
        << report.toStdString();
}

TEST_F(Wine, SelftestWorksWithAModelCacheBelowAFolderWithNonAsciiLetters)
{
    // The download, the cache's snapshot link and both engine model loads all take this path.
    if (!load_models())
        GTEST_SKIP() << test::NO_TEST_MODELS;
    HubServer server;
    serve_models(server);
    // Accented Latin letters, Japanese characters and a space in one path, written as escapes so
    // that the source stays ASCII.
    const QString cache = dir.filePath(QStringLiteral("Jos\u00e9 Zo\u00eb \u65e5\u672c/hub"));
    env.insert(QStringLiteral("HF_ENDPOINT"), server.endpoint());
    env.insert(QStringLiteral("HF_HUB_CACHE"), windows_path(cache));

    const e2e::ToolResult r = wine_run({exe, "--selftest"}, 600000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(test::read_file(settings_dir() + QStringLiteral("/selftest.log")).toStdString(), OK_LINE);
    // Looked up through the Unix path: had the program changed a letter on the way, the cache
    // would lie under another name and this would fail.
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/models--ggerganov--whisper.cpp/refs/main")));
}

TEST_F(Wine, VersionIsPrintedBeforeAnythingElse)
{
    const e2e::ToolResult r = wine_run({exe, "--version"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), "Talvoro " TALVORO_PROJECT_VERSION "\r\n");
    EXPECT_FALSE(QFileInfo::exists(settings_dir())) << "the settings folder was made";
}

// Does not call load_models(), so it runs without the test models too.
TEST_F(Wine, AFailedSelftestReportsTheCallStackWithTheProgramsOwnFrames)
{
    // Offline with an empty cache: the model cannot be had, so the self-test fails.
    env.insert(QStringLiteral("HF_HUB_CACHE"), windows_path(dir.filePath(QStringLiteral("empty hub"))));
    env.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));

    const e2e::ToolResult r = wine_run({exe, "--selftest"}, 600000);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    const QString report = QString::fromUtf8(test::read_file(settings_dir() + QStringLiteral("/selftest.log")));
    EXPECT_TRUE(report.startsWith(QStringLiteral("FAIL\r\n"))) << report.toStdString();
    // Frame #0 must lie in the program's own module, and the #3 checked next means that the stack
    // has at least four frames.
    EXPECT_TRUE(report.contains(QStringLiteral("Stack (at the report):\r\n  #0 talvoro.exe+0x"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("\r\n  #3 "))) << report.toStdString();
}

// No config.json is written beforehand, so this counts as a first start and the home window opens
// without a click.
TEST_F(Wine, TheTrayIconDocksAndTheHomeWindowOpens)
{
    e2e::PrivatePulse pulse(dir.filePath(QStringLiteral("pulse")));
    pulse.start();
    // Has to come before setProcessEnvironment(), which takes env as it is at that moment.
    pulse.add_client_env(env);
    // An icon left in the tray host by an earlier program would make the wait below succeed at
    // once.
    ASSERT_TRUE(docked_icon().isEmpty());
    QProcess app;
    app.setProcessEnvironment(env);
    // Puts errors and normal output in one stream, so that readAll() below shows both when the
    // program has ended early.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(wine, {exe});
    ASSERT_TRUE(app.waitForStarted(10000));
    EXPECT_TRUE(eventually([] { return !docked_icon().isEmpty(); }, 120))
        << run_tool(QStringLiteral("xwininfo"), {"-root", "-tree"}).out.toStdString();
    // The home window comes up at a first start.
    EXPECT_TRUE(eventually([] {
        return run_tool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Talvoro$"}).code == 0;
    }, 60));
    QThread::msleep(1500);  // only so that the screenshot shows the painted window
    e2e::screenshot(QStringLiteral("windows-home"));
    EXPECT_EQ(app.state(), QProcess::Running) << app.readAll().toStdString();
    // Ends the process started here; TearDown() then stops whatever still runs in the prefix.
    app.kill();
    app.waitForFinished(10000);
    EXPECT_FALSE(QFileInfo::exists(settings_dir() + QStringLiteral("/error.log")))
        << test::read_file(settings_dir() + QStringLiteral("/error.log")).toStdString();
}

}  // namespace
