// The real program on a headless desktop, around its files and its model cache: a settings file
// it cannot read is kept aside and the user told so in the tray; a second start shows the first
// copy's window instead of running twice; a model in the cache loads whatever the hub does; and
// after a failed download the tray says so and the next start request tries again.
#include "e2e_support.h"
#include "hub_standin.h"
#include "silent_hub.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
// Xlib last: its macros (None, Bool, ...) clash with the headers above.
#include "x_close.h"

using namespace talvoro::e2e;
using talvoro::test::HubServer;
using talvoro::test::SilentHub;

namespace {

const std::string WHISPER = "ggerganov/whisper.cpp";
const std::string MODEL_FILE = "ggml-tiny.en.bin";  // the file tiny.en downloads on the CPU (its 8-bit file is made from it)
const QString READY = QStringLiteral("Model 'tiny.en' ready (cpu).");

bool starts(const QString& text, const char* prefix) { return text.startsWith(QLatin1String(prefix)); }

// The program's home window: a visible top-level named "Talvoro" at least 520 pixels wide (the
// tray icon and balloons are smaller). Its X window id, or 0.
unsigned long home_window()
{
    const ToolResult found = run_tool("xdotool", {"search", "--onlyvisible", "--name", "^Talvoro$"});
    for (const QString& id : found.out.split('\n', Qt::SkipEmptyParts)) {
        const ToolResult info = run_tool("xwininfo", {"-id", id.trimmed()});
        const auto width = QRegularExpression("Width: (\\d+)").match(info.out);
        if (width.hasMatch() && width.captured(1).toInt() >= 520)
            return id.trimmed().toULong();
    }
    return 0;
}

void request_close(unsigned long window)
{
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    talvoro::test::request_close(dpy, window);
    XCloseDisplay(dpy);
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = missing_for_e2e({"xdotool", "xwininfo"});
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        if (talvoro::test::test_model("for-tests-ggml-tiny.en.bin").isEmpty())
            GTEST_SKIP() << talvoro::test::NO_TEST_MODELS;
        const QByteArray model = talvoro::test::read_file(talvoro::test::test_model("for-tests-ggml-tiny.en.bin"));
        hub.serve(WHISPER, MODEL_FILE, model);
        hub.serve(WHISPER, "ggml-tiny.en.bin", model);
        hub.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin",
                  talvoro::test::read_file(talvoro::test::test_model("for-tests-silero-v6.2.0-ggml.bin")));
        settings = QDir(appdata.path()).filePath("Talvoro");
        QDir().mkpath(settings);
    }

    void TearDown() override
    {
        for (AppProcess* p : {&app, &second}) {
            if (HasFailure())
                std::cerr << "---- talvoro output ----\n" << p->output().toStdString() << "\n";
            p->finish(0);
        }
    }

    QProcessEnvironment env(const QString& endpoint = {}) const
    {
        return program_env(appdata.path(), cache.path(), endpoint.isEmpty() ? hub.endpoint() : endpoint);
    }
    void write_config(const QByteArray& bytes) const { talvoro::test::write_file(settings + "/config.json", bytes); }
    void write_config(QJsonObject values) const
    {
        values["first_run_done"] = true;
        values["model"] = "tiny.en";
        write_config(QJsonDocument(values).toJson());
    }
    int wait_balloon(const std::function<bool(const QString&)>& match, AppProcess& p, double seconds = 30)
    {
        return p.wait_line(QStringLiteral("[balloon] "), match, 0, seconds);
    }
    void wait_ready(AppProcess& p)
    {
        ASSERT_GE(p.wait_info([](const QString& m) { return m == READY; }, 0, 60), 0) << "the model never became ready";
    }

    // Every file below the cache: the snapshot entries that lead nowhere, and partial files.
    QStringList broken_cache_entries() const
    {
        QStringList out;
        QDirIterator it(cache.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (f.endsWith(".incomplete") || f.endsWith(".lock") ||
                (f.contains("/snapshots/") && !QFileInfo(QFileInfo(f).canonicalFilePath()).isFile()))
                out << f;
        }
        // A link whose blob is gone is no longer a file to the iterator: look at the links too.
        QDirIterator links(cache.path(), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (links.hasNext()) {
            const QFileInfo f(links.next());
            if (f.isSymLink() && !QFileInfo::exists(f.symLinkTarget()))
                out << f.filePath();
        }
        return out;
    }

    HubServer hub;
    QTemporaryDir appdata;
    QTemporaryDir cache;
    QString settings;
    AppProcess app;
    AppProcess second;
};

// ---- settings that cannot be read ------------------------------------------------------------

TEST_F(Files, UnreadableSettingsAreKeptAsideAtTheFirstSaveAndTheTraySaysWhere)
{
    const QByteArray users_file = "{\"model\": \"medium.en\", \"hotkey\": \"ctrl+alt+\xFF\", \"first_run_done\": true}";
    write_config(users_file);
    app.start(env());
    ASSERT_GE(wait_balloon([](const QString& t) { return starts(t, "The settings could not be read ("); }, app), 0);
    // The defaults are in use: the first run's home window, the default model.
    unsigned long window = 0;
    ASSERT_TRUE(eventually([&] { return (window = home_window()) != 0; }, 30)) << "no home window";
    EXPECT_EQ(talvoro::test::read_file(settings + "/config.json"), users_file);

    // Closing the home window saves the settings: the user's file goes aside first.
    screenshot("unreadable-settings");
    request_close(window);
    QStringList aside;
    ASSERT_TRUE(eventually([&] {
        aside = QDir(settings).entryList({"config.json.unreadable-*"}, QDir::Files);
        return aside.size() == 1 && QFile::exists(settings + "/config.json");
    }, 30));
    const QString kept = QDir(settings).filePath(aside[0]);
    EXPECT_TRUE(QRegularExpression("^config\\.json\\.unreadable-\\d{8}-\\d{6}$").match(aside[0]).hasMatch());
    EXPECT_EQ(talvoro::test::read_file(kept), users_file);
    ASSERT_GE(wait_balloon([&](const QString& t) { return t == "The settings file that could not be read is kept as " + kept; },
                           app),
              0);
    EXPECT_GE(app.wait_line("[config] ", [&](const QString& l) { return l.endsWith("is kept as " + kept); }, 0, 5), 0);
    const QJsonObject saved = QJsonDocument::fromJson(talvoro::test::read_file(settings + "/config.json")).object();
    EXPECT_EQ(saved["first_run_done"].toBool(), true);
    EXPECT_EQ(saved["model"].toString(), "small.en");
}

TEST_F(Files, SettingsWithAByteOrderMarkAreReadAsTheyAre)
{
    write_config("\xEF\xBB\xBF{\"model\": \"tiny.en\", \"first_run_done\": true}");
    app.start(env());
    wait_ready(app);
    ASSERT_FALSE(HasFatalFailure());
    for (const QString& b : app.lines("[balloon] "))
        EXPECT_FALSE(b.contains("settings")) << b.toStdString();
    EXPECT_TRUE(QDir(settings).entryList({"config.json.unreadable-*"}, QDir::Files).isEmpty());
}

// ---- one copy at a time ------------------------------------------------------------------------

TEST_F(Files, ASecondStartShowsTheFirstCopysWindowAndEnds)
{
    write_config(QJsonObject{});
    app.start(env());
    wait_ready(app);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(home_window(), 0u) << "no window after a start with the first run done";

    second.start(env());
    ASSERT_TRUE(second.finish(30000)) << "the second copy kept running";
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_GE(second.wait_line("[startup] ", [](const QString& l) { return l == "Talvoro is already running; its window is shown instead"; }, 0, 1), 0)
        << second.output().toStdString();
    EXPECT_TRUE(eventually([] { return home_window() != 0; }, 20)) << "the first copy did not show its window";
    screenshot("second-start");
    EXPECT_EQ(app.process().state(), QProcess::Running);
}

TEST_F(Files, TwoCopiesStartedTogetherOnAnEmptyCacheLeaveOneRunningAndAWholeCache)
{
    write_config(QJsonObject{});
    app.start(env());
    second.start(env());
    // One of them ends at once; the other prepares the model.
    ASSERT_TRUE(eventually(
        [&] {
            app.pump(20);
            second.pump(20);
            return app.process().state() == QProcess::NotRunning || second.process().state() == QProcess::NotRunning;
        },
        30));
    AppProcess& running = app.process().state() == QProcess::Running ? app : second;
    AppProcess& ended = &running == &app ? second : app;
    ended.finish(0);
    EXPECT_EQ(ended.process().exitCode(), 0) << ended.output().toStdString();
    wait_ready(running);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(running.process().state(), QProcess::Running);
    EXPECT_EQ(hub.count("GET", MODEL_FILE), 1);
    EXPECT_EQ(broken_cache_entries(), QStringList());
}

TEST_F(Files, ALockLeftByACopyThatWasKilledIsTakenOver)
{
    write_config(QJsonObject{});
    app.start(env());
    wait_ready(app);
    ASSERT_FALSE(HasFatalFailure());
    app.process().kill();  // as kill -9: the lock file stays
    app.process().waitForFinished(10000);
    ASSERT_TRUE(QFile::exists(settings + "/talvoro.lock"));

    second.start(env());
    wait_ready(second);
    EXPECT_EQ(second.process().state(), QProcess::Running);
}

// ---- a cached model and a hub that misbehaves ----------------------------------------------------

TEST_F(Files, ACachedModelLoadsWhateverTheHubAnswers)
{
    write_config(QJsonObject{});
    app.start(env());
    wait_ready(app);  // the first start fetched it
    ASSERT_FALSE(HasFatalFailure());
    app.finish(0);

    // 200: a captive portal's page instead of the hub's answer.
    for (const int status : {500, 401, 200}) {
        SCOPED_TRACE(status);
        hub.set_fault(WHISPER, MODEL_FILE, {.status = status});
        hub.set_fault("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", {.status = status});
        const auto asked = hub.seen().size();
        AppProcess again;
        again.start(env());
        wait_ready(again);
        EXPECT_EQ(hub.seen().size(), asked) << "the hub was asked";
        again.finish(0);
    }

    SilentHub silent;
    AppProcess again;
    again.start(env(silent.endpoint()));
    wait_ready(again);
    EXPECT_FALSE(silent.anyone_connected());
    again.finish(0);
}

// ---- a failed download, and trying again ---------------------------------------------------------

TEST_F(Files, AfterAFailedDownloadTheTraySaysSoAndTheNextStartRequestTriesAgain)
{
    hub.set_fault(WHISPER, MODEL_FILE, {.status = 500});
    write_config(QJsonObject{});
    app.start(env());
    const int failed = app.wait_tooltip(
        [](const QString& t) { return starts(t, "Talvoro - Error - check settings\nModel download failed: "); }, 0, 60);
    ASSERT_GE(failed, 0) << "the tray does not show the failure";
    screenshot("model-download-failed");

    hub.set_fault(WHISPER, MODEL_FILE, {});
    // The tray's "Start / stop dictation" and the hotkey are start requests; the hotkey here.
    // The keys stay down until the program shows it took the press (a recording, or the model's
    // preparation again), as a hand holds them.
    xdotool({"keydown", "ctrl+alt+w"});
    const int taken = app.wait_tooltip(
        [](const QString& t) { return !starts(t, "Talvoro - Error - check settings\nModel download failed: "); },
        failed + 1, 60);
    xdotool({"keyup", "w", "alt", "ctrl"});
    ASSERT_GE(taken, 0) << "the press was not taken";
    wait_ready(app);
    EXPECT_EQ(hub.count("GET", MODEL_FILE), 1);
}

}  // namespace
