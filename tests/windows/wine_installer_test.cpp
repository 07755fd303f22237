// The Windows installer (build-windows/talvoro-<version>-setup.exe, made by
// `scripts/setup.sh windows`) under Wine, silent as an administrator's script runs it: a per-user
// install with its shortcut and its entry among the installed apps, whose program passes its
// self-test; a newer version over a running older copy, which quits first, keeping the settings;
// and an uninstall that removes the program and leaves the user's files unless told otherwise.
#include "hub_standin.h"
#include "test_support.h"
#include "wine_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::wine::windows_path;

namespace {

const QString UNINSTALL_KEY = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Talvoro");

class WineInstaller : public wine::WineProgramCase {
protected:
    void SetUp() override
    {
        setup = qEnvironmentVariable("TALVORO_WINDOWS_SETUP");
        if (!QFileInfo::exists(setup))
            GTEST_SKIP() << "no Windows installer at '" << setup.toStdString() << "': scripts/setup.sh windows makes it";
        prepare_program({});
        if (IsSkipped() || HasFatalFailure())
            return;
        serve_test_models(hub);
        installed_dir = profile_dir() + QStringLiteral("/AppData/Local/Programs/Talvoro");
    }

    // Runs the installer (`with`, else the package's) silently; its exit code.
    int install(const QString& with = {})
    {
        const e2e::ToolResult r = wine_run({with.isEmpty() ? setup : with, "/S"}, 300000);
        EXPECT_EQ(r.err.trimmed().toStdString(), "");
        exe = installed_dir + QStringLiteral("/talvoro.exe");
        return r.code;
    }

    // The uninstall key's values by name, as `reg query` lists them; empty when it is missing.
    QMap<QString, QString> uninstall_entry()
    {
        QMap<QString, QString> values;
        const e2e::ToolResult r = wine_run({"reg", "query", UNINSTALL_KEY}, 60000);
        if (r.code != 0)
            return values;
        static const QRegularExpression row(QStringLiteral("^\\s+(\\S+)\\s+REG_\\w+\\s+(.*?)\\s*$"));
        for (const QString& line : r.out.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = row.match(line);
            if (m.hasMatch())
                values[m.captured(1)] = m.captured(2);
        }
        return values;
    }

    QString shortcut() const
    {
        return profile_dir() + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Talvoro.lnk");
    }

    QString setup;
    QString installed_dir;
};

TEST_F(WineInstaller, InstallsForTheUserWithAShortcutAndAnEntryAmongTheInstalledApps)
{
    ASSERT_EQ(install(), 0);
    for (const char* file : {"talvoro.exe", "uninstall.exe", "Qt6Core.dll", "platforms/qwindows.dll",
                             "styles/qwindowsvistastyle.dll", "licenses/Talvoro.txt", "licenses/Qt-NOTICE.txt"})
        EXPECT_TRUE(QFileInfo::exists(installed_dir + QLatin1Char('/') + QLatin1String(file))) << file;
    EXPECT_TRUE(QFileInfo::exists(shortcut()));

    const QMap<QString, QString> entry = uninstall_entry();
    const QString windows_dir = QStringLiteral("C:\\users\\%1\\AppData\\Local\\Programs\\Talvoro")
                                    .arg(QFileInfo(profile_dir()).fileName());
    const QString version = qEnvironmentVariable("TALVORO_VERSION");
    const std::pair<const char*, QString> expected[] = {
        {"DisplayName", QStringLiteral("Talvoro")},
        {"DisplayVersion", version},
        {"DisplayIcon", windows_dir + QStringLiteral("\\talvoro.exe,0")},
        {"Publisher", QStringLiteral("the Talvoro authors")},
        {"UninstallString", QStringLiteral("\"%1\\uninstall.exe\"").arg(windows_dir)},
        {"QuietUninstallString", QStringLiteral("\"%1\\uninstall.exe\" /S").arg(windows_dir)},
        {"NoModify", QStringLiteral("0x1")},
        {"NoRepair", QStringLiteral("0x1")},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(entry.value(QLatin1String(name)).toStdString(), value.toStdString()) << name;
    // in KiB: the program and its DLLs take tens of megabytes
    bool ok = false;
    const int size_kib = entry.value(QStringLiteral("EstimatedSize")).toInt(&ok, 16);
    EXPECT_TRUE(ok && size_kib > 10000 && size_kib < 200000) << entry.value(QStringLiteral("EstimatedSize")).toStdString();

    const e2e::ToolResult r = wine_run({exe, "--selftest"}, 600000);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(test::read_file(settings_dir() + QStringLiteral("/selftest.log")).startsWith("OK "));
}

// An installer of an older version from the same files, made as scripts/setup.sh makes the
// package's (with the quicker compression); empty, with the reason, when it cannot be made.
QString older_installer(const QString& folder, QString* why)
{
    const QString windows_build = qEnvironmentVariable("TALVORO_WINDOWS_BUILD");
    const QString out = QDir(folder).filePath(QStringLiteral("talvoro-0.0.1-setup.exe"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALVORO_NSIS_COMPRESSOR"), QStringLiteral("zlib"));
    const e2e::ToolResult r = e2e::run_tool(
        qEnvironmentVariable("TALVORO_SOURCE_DIR") + QStringLiteral("/scripts/windows/installer.sh"),
        {windows_build + QStringLiteral("/talvoro-windows-x64/talvoro"), QStringLiteral("0.0.1"),
         windows_build + QStringLiteral("/artwork/icons/talvoro.ico"), out},
        env, 300000);
    *why = r.err;
    return r.code == 0 ? out : QString();
}

// A newer version over a running older one: the installer asks the running copy to quit and
// installs once it has gone; the entry then names the newer version, and the settings stay.
TEST_F(WineInstaller, InstallingOverARunningOlderCopyQuitsItAndKeepsTheSettings)
{
    QString why;
    const QString older = older_installer(dir.path(), &why);
    ASSERT_FALSE(older.isEmpty()) << why.toStdString();
    ASSERT_EQ(install(older), 0);
    ASSERT_EQ(uninstall_entry().value(QStringLiteral("DisplayVersion")).toStdString(), "0.0.1");
    ASSERT_TRUE(QDir().mkpath(settings_dir()));
    const QByteArray settings = R"({"model": "tiny.en", "first_run_done": true, "show_overlay": false})";
    test::write_file(settings_dir() + QStringLiteral("/config.json"), settings);
    start_program(app);
    ASSERT_TRUE(model_ready(app)) << "the installed copy never got going";
    // a file of the older install, which the new one replaces, and a DLL it no longer ships
    test::write_file(installed_dir + QStringLiteral("/licenses/Talvoro.txt"), "an older licence");
    test::write_file(installed_dir + QStringLiteral("/Qt6Old.dll"), "no longer shipped");

    ASSERT_EQ(install(), 0);
    // the installer returns once the copy's process has ended
    EXPECT_TRUE(app.finish(5000)) << "the running copy did not quit";
    EXPECT_NE(test::read_file(installed_dir + QStringLiteral("/licenses/Talvoro.txt")), QByteArray("an older licence"));
    EXPECT_FALSE(QFileInfo::exists(installed_dir + QStringLiteral("/Qt6Old.dll")));
    const QJsonObject kept = QJsonDocument::fromJson(test::read_file(settings_dir() + QStringLiteral("/config.json"))).object();
    EXPECT_EQ(kept.value(QStringLiteral("model")).toString(), QStringLiteral("tiny.en"));
    EXPECT_EQ(kept.value(QStringLiteral("show_overlay")), QJsonValue(false));
    EXPECT_FALSE(QFileInfo::exists(settings_dir() + QStringLiteral("/error.log")))
        << test::read_file(settings_dir() + QStringLiteral("/error.log")).toStdString();
    EXPECT_EQ(uninstall_entry().value(QStringLiteral("DisplayVersion")), qEnvironmentVariable("TALVORO_VERSION"));
    // no copy runs any more
    EXPECT_EQ(wine_run({exe, "--quit"}, 60000).code, 0);
}

// A silent uninstall, as the entry's QuietUninstallString runs it, removes the program, its
// shortcut and its entry, and leaves %APPDATA%\Talvoro (settings, history) and the downloaded
// models in place; with /REMOVEDATA (the uninstaller's box ticked) those go too, but of the model
// hub's cache, which other programs share, only the repositories the program downloads from.
TEST_F(WineInstaller, ASilentUninstallRemovesTheProgramAndKeepsTheUsersFilesUnlessTold)
{
    const QString hub_cache = dir.filePath(QStringLiteral("hub"));  // HF_HUB_CACHE, see serve_models
    const QString own_model = hub_cache + QStringLiteral("/models--ggerganov--whisper.cpp/refs/main");
    const QString others_model = hub_cache + QStringLiteral("/models--someone--else/refs/main");
    struct Case {
        const char* what;
        QStringList switches;
        bool keeps_user_files;
    };
    const Case cases[] = {
        {"silent", {"/S"}, true},
        {"silent, removing the user's files", {"/S", "/REMOVEDATA"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(install(), 0);
        ASSERT_TRUE(QDir().mkpath(settings_dir()));
        test::write_file(settings_dir() + QStringLiteral("/history.json"), "[]");
        for (const QString& file : {own_model, others_model}) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            test::write_file(file, "0123");
        }
        // The uninstaller runs on from a copy of itself in the temporary folder, so that it can
        // remove its own file: the program's folder goes a moment after it returns.
        ASSERT_EQ(wine_run(QStringList{installed_dir + QStringLiteral("/uninstall.exe")} + c.switches, 300000).code, 0);
        EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(installed_dir); }, 60))
            << QDir(installed_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFileInfo::exists(shortcut()));
        EXPECT_TRUE(uninstall_entry().isEmpty());
        EXPECT_EQ(QFileInfo::exists(settings_dir() + QStringLiteral("/history.json")), c.keeps_user_files);
        EXPECT_EQ(QFileInfo::exists(own_model), c.keeps_user_files);
        EXPECT_TRUE(QFileInfo::exists(others_model));
    }
}

}  // namespace
