// The Windows package (build-windows/talvoro-windows-x64.zip, made by `scripts/setup.sh windows`)
// run under Wine on the headless desktop: the self-test from a hub-layout cache and through the
// hub stand-in, and the normal start with its tray icon docked in the tray host. Each test runs
// in a Wine prefix of its own. Skipped, with the reason, when there is no package or no Wine.
#include "e2e_support.h"
#include "speech_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::e2e::run_tool;
using talvoro::test::HubServer;

namespace {

const char* OK_LINE = "OK cuda=False device=cpu compute=int8 out='' llama_cpp=imported (model not cached)\r\n";

// A Unix path as the Windows program sees it through Wine's Z: drive.
QString windows_path(const QString& unix_path)
{
    return QStringLiteral("Z:") + QString(unix_path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

class Wine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString zip = qEnvironmentVariable("TALVORO_WINDOWS_ZIP");
        if (zip.isEmpty() || !QFileInfo::exists(zip))
            GTEST_SKIP() << "no Windows package at '" << zip.toStdString()
                         << "': scripts/setup.sh windows makes it";
        wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        if (wine.isEmpty())
            GTEST_SKIP() << "no wine on PATH (Debian package wine64)";
        ASSERT_TRUE(dir.isValid());
        const e2e::ToolResult unpacked = run_tool(QStringLiteral("cmake"), {"-E", "chdir", dir.path(), "cmake", "-E", "tar", "xf", zip});
        ASSERT_EQ(unpacked.code, 0) << unpacked.err.toStdString();
        exe = dir.filePath(QStringLiteral("talvoro/talvoro.exe"));
        ASSERT_TRUE(QFileInfo::exists(exe));

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), dir.filePath(QStringLiteral("prefix")));
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No downloads of Wine's .NET and browser parts on first start.
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        for (const char* name : {"HF_HOME", "HF_HUB_CACHE", "HF_ENDPOINT", "HF_HUB_OFFLINE", "HF_TOKEN", "APPDATA"})
            env.remove(QString::fromLatin1(name));
        const e2e::ToolResult boot = run_tool(QStringLiteral("wineboot"), {"-i"}, env, 300000);
        ASSERT_EQ(boot.code, 0) << boot.err.toStdString();
        // A crashed program ends instead of waiting behind Wine's crash dialog for a click.
        wine_run({"reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"});
        // Qt's default GDI font database crashes now and then under Wine while it reads the
        // names of the host's fonts that Wine lists (an access violation in QString::fromUtf16,
        // seen in about half the starts); its FreeType engine does not. Wine drops QT_*
        // variables from the Unix environment, so this one is set in the prefix's registry.
        wine_run({"reg", "add", "HKCU\\Environment", "/v", "QT_QPA_PLATFORM", "/t", "REG_SZ", "/d",
                  "windows:fontengine=freetype", "/f"});
    }

    void TearDown() override
    {
        if (!wine.isEmpty() && env.contains(QStringLiteral("WINEPREFIX")))
            run_tool(QStringLiteral("wineserver"), {"-k"}, env, 60000);  // this test's prefix only
    }

    e2e::ToolResult wine_run(const QStringList& args, int timeout_ms = 120000)
    {
        return run_tool(wine, args, env, timeout_ms);
    }

    // %APPDATA%\Talvoro inside the prefix.
    QString settings_dir() const
    {
        const QDir users(dir.filePath(QStringLiteral("prefix/drive_c/users")));
        for (const QString& user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (user != QLatin1String("Public"))
                return users.filePath(user + QStringLiteral("/AppData/Roaming/Talvoro"));
        return {};
    }

    void serve_models(HubServer& server) const
    {
        server.serve("ggerganov/whisper.cpp", "ggml-tiny.en-q5_1.bin", model);
        server.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", vad);
    }

    bool load_models()
    {
        model = test::test_model_bytes("for-tests-ggml-tiny.en.bin");
        vad = test::test_model_bytes("for-tests-silero-v6.2.0-ggml.bin");
        return !model.isEmpty() && !vad.isEmpty();
    }

    QTemporaryDir dir;
    QString wine;
    QString exe;
    QProcessEnvironment env;
    QByteArray model, vad;
};

TEST_F(Wine, SelftestPassesFromAHubLayoutCache)
{
    if (!load_models())
        GTEST_SKIP() << test::NO_TEST_MODELS;
    const QString cache = dir.filePath(QStringLiteral("hub"));
    test::seed_cache(cache, "ggerganov/whisper.cpp", "ggml-tiny.en-q5_1.bin", model);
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
    EXPECT_EQ(server.count("GET", "ggml-tiny.en-q5_1.bin"), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("empty hub/models--ggerganov--whisper.cpp/refs/main"))));
}

TEST_F(Wine, SelftestWorksWithAModelCacheBelowAFolderWithNonAsciiLetters)
{
    // The download, the cache's snapshot link and both engine model loads all take this path.
    if (!load_models())
        GTEST_SKIP() << test::NO_TEST_MODELS;
    HubServer server;
    serve_models(server);
    const QString cache = dir.filePath(QStringLiteral("Jos\u00e9 Zo\u00eb \u65e5\u672c/hub"));
    env.insert(QStringLiteral("HF_ENDPOINT"), server.endpoint());
    env.insert(QStringLiteral("HF_HUB_CACHE"), windows_path(cache));

    const e2e::ToolResult r = wine_run({exe, "--selftest"}, 600000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(test::read_file(settings_dir() + QStringLiteral("/selftest.log")).toStdString(), OK_LINE);
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/models--ggerganov--whisper.cpp/refs/main")));
}

// The id of the window of Wine's desktop process that the tray host holds (the docked icon),
// or empty.
QString docked_icon()
{
    const e2e::ToolResult tree = run_tool(QStringLiteral("xwininfo"), {"-root", "-tree"});
    int tray_depth = -1;
    for (const QString& line : tree.out.split(QLatin1Char('\n'))) {
        const QString item = line.trimmed();
        const int depth = static_cast<int>(line.size() - line.trimmed().size());
        if (item.isEmpty() || item.endsWith(QLatin1String("children:")) || item.endsWith(QLatin1String("child:")))
            continue;
        if (line.contains(QLatin1String("\"panel\"")) || line.contains(QLatin1String("\"trayer\"")))
            tray_depth = depth;
        else if (tray_depth >= 0 && depth <= tray_depth)
            tray_depth = -1;
        else if (tray_depth >= 0 && line.contains(QLatin1String("\"explorer.exe\"")))
            return item.section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

TEST_F(Wine, TheTrayIconDocksAndTheHomeWindowOpens)
{
    e2e::PrivatePulse pulse(dir.filePath(QStringLiteral("pulse")));
    pulse.start();
    pulse.add_client_env(env);
    ASSERT_TRUE(docked_icon().isEmpty());
    QProcess app;
    app.setProcessEnvironment(env);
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
    app.kill();
    app.waitForFinished(10000);
    EXPECT_FALSE(QFileInfo::exists(settings_dir() + QStringLiteral("/error.log")))
        << test::read_file(settings_dir() + QStringLiteral("/error.log")).toStdString();
}

}  // namespace
