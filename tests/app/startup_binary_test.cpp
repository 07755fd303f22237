// Runs the real executable on a private X display: with and without a tray host, with the
// self-test switch, and with a start-up failure.
#include "polling.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using talvoro::test::eventually;
using talvoro::test::TempAppData;
using talvoro::test::tool_output;

namespace {

QString binary() { return qEnvironmentVariable("TALVORO_BINARY"); }

QString window_tree() { return tool_output("xwininfo", {"-root", "-tree"}); }

class StartupBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X display (run through tests/support/desktop.sh)";
        ASSERT_TRUE(QFile::exists(binary())) << binary().toStdString();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", appdata.base());
        env.remove("QT_QPA_PLATFORM");
    }
    void TearDown() override
    {
        for (QProcess* p : {&app, &tray_host}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // A tray host that died on the way up, as one can on a busy machine, is started again.
    void start_tray_host()
    {
        const auto start = [this] {
            tray_host.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                                       "--height", "32", "--SetDockType", "true"});
            return tray_host.waitForStarted();
        };
        ASSERT_TRUE(start());
        ASSERT_TRUE(eventually([&] {
            if (tray_host.state() == QProcess::NotRunning)
                start();
            return window_tree().contains("\"trayer\"");
        })) << "the tray host's window never came";
    }

    void start_app(const QStringList& args = {})
    {
        app.setProcessEnvironment(env);
        app.start(binary(), args);
        ASSERT_TRUE(app.waitForStarted());
    }

    // The id of the message box that says there is no tray, once it is shown.
    QString no_tray_box()
    {
        QString id;
        eventually([&] {
            id = tool_output("xdotool", {"search", "--onlyvisible", "--name", "^Talvoro$"}).trimmed().section('\n', 0, 0);
            return !id.isEmpty();
        });
        return id;
    }

    // Answers the message box. A key sent while the box is still being mapped can be lost, so
    // it is sent again until the program has ended.
    bool close_box_and_wait(const QString& box)
    {
        return eventually([&] {
            tool_output("xdotool", {"key", "--window", box, "Return"});
            return app.waitForFinished(500);
        });
    }

    TempAppData appdata;
    QProcessEnvironment env;
    QProcess app, tray_host;
};

TEST_F(StartupBinary, WithoutATrayItShowsTheMessageAndExitsOneBeforeReadingSettings)
{
    talvoro::test::write_file(appdata.settings_dir() + "/config.json", "{ not json");
    start_app({"-x", "--selftest-no"});  // unknown arguments are ignored
    const QString box = no_tray_box();
    ASSERT_FALSE(box.isEmpty()) << window_tree().toStdString();
    ASSERT_TRUE(close_box_and_wait(box));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    // The broken settings file was never read: loading it would have said so.
    EXPECT_FALSE(app.readAllStandardOutput().contains("[config]"));
}

TEST_F(StartupBinary, SelfTestSwitchMatchesOnlyTheExactArgument)
{
    // Without a tray, a normal start would wait at the message box; the self-test ends by itself.
    start_app({"--platform-is-not-asked", "--selftest"});
    ASSERT_TRUE(app.waitForFinished(2 * talvoro::test::GENEROUS_SECONDS * 1000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(window_tree().contains("\"Talvoro\""));

    for (const char* near_miss : {"--SELFTEST", "--selftest=1", " --selftest"}) {
        start_app({near_miss});
        const QString box = no_tray_box();
        EXPECT_FALSE(box.isEmpty()) << near_miss;
        ASSERT_TRUE(close_box_and_wait(box)) << near_miss;
        EXPECT_EQ(app.exitCode(), 1) << near_miss;
    }
}

TEST_F(StartupBinary, WithATrayHostTheIconIsDockedAndTheSettingsFolderExists)
{
    start_tray_host();
    start_app();
    // The tray icon is a window of its own, embedded into the tray host.
    const bool docked = eventually([] {
        const QString tree = window_tree();
        const qsizetype host = tree.indexOf("\"trayer\"");
        return host >= 0 && tree.indexOf("talvoro", host, Qt::CaseInsensitive) > host;
    });
    EXPECT_TRUE(docked) << window_tree().toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(QDir(appdata.settings_dir()).exists());
}

// A settings folder that cannot be made ends nothing: the program says which folder and why, on
// the console and in a tray balloon, and runs on without saving.
TEST_F(StartupBinary, AnUnusableSettingsFolderIsToldAndTheProgramRunsWithoutSaving)
{
    struct Case {
        const char* what;
        bool appdata_is_a_file;
    };
    for (const Case c : {Case{"a file where the settings folder belongs", false}, Case{"APPDATA names a file", true}}) {
        SCOPED_TRACE(c.what);
        const QString in_the_way = c.appdata_is_a_file ? appdata.base() + "/appdata-file" : appdata.settings_dir();
        talvoro::test::write_file(in_the_way, "in the way");
        env.insert("APPDATA", c.appdata_is_a_file ? in_the_way : appdata.base());
        env.insert("TALVORO_ECHO_TOOLTIP", "1");
        if (tray_host.state() == QProcess::NotRunning)
            start_tray_host();
        start_app();
        QString out;
        const QString folder = c.appdata_is_a_file ? in_the_way + "/Talvoro" : appdata.settings_dir();
        const bool told = eventually([&] {
            app.waitForReadyRead(100);
            out += QString::fromUtf8(app.readAllStandardOutput());
            return out.contains("[balloon] ") && out.contains("[startup] ");
        });
        ASSERT_TRUE(told) << out.toStdString() << app.readAllStandardError().toStdString();
        for (const char* tag : {"[startup] ", "[balloon] "}) {
            const QString line = out.mid(out.indexOf(tag)).section('\n', 0, 0);
            EXPECT_TRUE(line.contains("'" + folder + "' cannot be made: ") && line.contains("without saving"))
                << line.toStdString();
        }
        EXPECT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
        EXPECT_EQ(talvoro::test::read_file(in_the_way), "in the way");
        app.kill();
        app.waitForFinished(5000);
        QFile::remove(in_the_way);
    }
}

}  // namespace
