// Launch at sign-in from the installed package, on a private X display with a tray host: the
// program from the unpacked .deb (below a folder whose name has a space) writes an autostart
// entry that names its installed path, the entry passes the validator, and GLib's launcher,
// which starts the autostart entries of a GNOME session, starts that program from it.
#include "deb_support.h"
#include "polling.h"
#include "test_support.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>

using namespace talvoro;
using test::eventually;
using test::run;

namespace {

QString xdotool(const QStringList& args) { return run(QStringLiteral("xdotool"), args).out.trimmed(); }

// The program's icon docked in the tray host: a visible window of its class no larger than 64 px.
QString tray_icon()
{
    const QString ids = xdotool({"search", "--onlyvisible", "--classname", "^talvoro$"});
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString shell = xdotool({"getwindowgeometry", "--shell", id});
        int width = 0, height = 0;
        for (const QString& line : shell.split(QLatin1Char('\n'))) {
            if (line.startsWith(QStringLiteral("WIDTH=")))
                width = line.mid(6).toInt();
            if (line.startsWith(QStringLiteral("HEIGHT=")))
                height = line.mid(7).toInt();
        }
        if (width > 0 && width <= 64 && height > 0 && height <= 64)
            return id;
    }
    return {};
}

QString settings_window() { return xdotool({"search", "--onlyvisible", "--name", "^Talvoro Settings$"}); }

class DebAutostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X display with a tray host (run through tests/support/desktop.sh --tray)";
        for (const char* needed : {"xdotool", "desktop-file-validate", "gio"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(needed)).isEmpty())
                GTEST_SKIP() << "needs " << needed << " (scripts/install_deps.sh installs it)";
        ASSERT_TRUE(temp.isValid());
        QString why;
        root = test::unpack_deb(temp.path(), &why);
        ASSERT_FALSE(root.isEmpty()) << why.toStdString();
        binary = QDir(root).filePath(QStringLiteral("usr/bin/talvoro"));

        test::write_file(appdata.settings_dir() + QStringLiteral("/config.json"),
                         "{\"first_run_done\": true, \"model\": \"tiny.en\"}");
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), appdata.base());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_home.path());
        env.insert(QStringLiteral("HF_HUB_CACHE"), QDir(appdata.base()).filePath(QStringLiteral("hub")));
        env.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));  // no download leaves
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (launched_pid > 0)
            run(QStringLiteral("kill"), {QString::number(launched_pid)});
    }

    // Settings from the tray menu (its rows end with Settings and Quit), then the "launch at
    // sign-in" box, the thirteenth control, turned over and saved with Enter. A menu that was
    // not open yet swallows nothing harmful, so the gesture is repeated, each time giving the
    // menu longer to open.
    void toggle_launch_at_sign_in(const QString& icon)
    {
        int pause_ms = 400;
        ASSERT_TRUE(eventually([&] {
            xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"});
            QThread::msleep(static_cast<unsigned long>(pause_ms));
            pause_ms = std::min(2 * pause_ms, 3200);
            xdotool({"key", "Up", "Up", "Return"});
            return eventually([] { return !settings_window().isEmpty(); }, 2);
        })) << "no settings window";
        QStringList keys{"key", "--delay", "60"};
        for (int i = 0; i < 12; ++i)
            keys << QStringLiteral("Tab");
        keys << QStringLiteral("space");
        xdotool(keys);
        xdotool({"key", "Return"});
        ASSERT_TRUE(eventually([] { return settings_window().isEmpty(); })) << "the settings window stayed";
    }

    QTemporaryDir temp;
    QTemporaryDir config_home;
    test::TempAppData appdata;
    QString root;
    QString binary;
    QProcessEnvironment env;
    QProcess app;
    long launched_pid = 0;
};

TEST_F(DebAutostart, TheInstalledProgramsEntryStartsTheInstalledProgram)
{
    app.setProcessEnvironment(env);
    app.start(binary, {});
    ASSERT_TRUE(app.waitForStarted());
    QString icon;
    ASSERT_TRUE(eventually([&] { return !(icon = tray_icon()).isEmpty(); })) << "no docked tray icon";

    toggle_launch_at_sign_in(icon);
    const QString entry = QDir(config_home.path()).filePath(QStringLiteral("autostart/Talvoro.desktop"));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(entry); }, 30)) << "no autostart entry";
    const QJsonObject saved = QJsonDocument::fromJson(test::read_file(appdata.settings_dir() + "/config.json")).object();
    EXPECT_EQ(saved.value("launch_at_startup"), QJsonValue(true)) << "another box was turned over";
    for (const char* key : {"vad_filter", "trailing_space", "restore_clipboard", "play_sounds", "show_overlay"})
        EXPECT_EQ(saved.value(QLatin1String(key)), QJsonValue(true)) << key;

    // The installed path, quoted for its space.
    const QString text = QString::fromUtf8(test::read_file(entry));
    EXPECT_TRUE(text.split(QLatin1Char('\n')).contains(QStringLiteral("Exec=\"%1\"").arg(binary))) << text.toStdString();
    const test::ToolRun valid = run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(valid.code, 0) << valid.out.toStdString();

    // At the next sign-in: the program is not running, and the session starts the entry.
    app.kill();
    ASSERT_TRUE(app.waitForFinished(10000));
    ASSERT_TRUE(eventually([] { return tray_icon().isEmpty(); })) << "the tray icon stayed";
    // The program inherits the launcher's output; a pipe that closes when the launcher ends would
    // end the program at its first console line, so the output goes nowhere.
    QProcess gio;
    gio.setProcessEnvironment(env);
    gio.setStandardOutputFile(QProcess::nullDevice());
    gio.setStandardErrorFile(QProcess::nullDevice());
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    ASSERT_TRUE(gio.waitForFinished(60000));
    EXPECT_EQ(gio.exitCode(), 0);
    ASSERT_TRUE(eventually([&] { return !(icon = tray_icon()).isEmpty(); })) << "the entry started no program";
    launched_pid = xdotool({"getwindowpid", icon}).toLong();
    ASSERT_GT(launched_pid, 0);
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(launched_pid)).canonicalFilePath(),
              QFileInfo(binary).canonicalFilePath());
}

}  // namespace
