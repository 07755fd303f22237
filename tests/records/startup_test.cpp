/*
 * Checks the launcher that starts the program at sign-in, in its two forms: a VBScript file for
 * Windows and a desktop entry for other desktops. The functions that build the texts take the
 * paths as arguments and return bytes, so both forms can be compared on one system. The folder
 * tests steer the lookup through environment variables. The LauncherFile tests then switch the
 * real launcher on and off inside a temporary configuration folder, and are skipped where the
 * system does not use autostart entries.
 */
#include "startup.h"
#include "sign_in_launcher.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <optional>

using namespace talvoro;
using talvoro::test::ScopedEnv;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The paths are UTF-16 literals for QString::fromUtf16(), and `expected` is the file's exact
// content in UTF-8.
struct LauncherCase {
    const char16_t* executable;
    const char16_t* working_dir;
    const char* expected;
};

struct VbsCase {
    const char16_t* executable;
    const char16_t* working_dir;
    const char16_t* expected;  // the text; the file holds it as UTF-16 LE after FF FE
};

// UTF-16 LE with its byte-order mark, written out byte by byte.
QByteArray utf16le_with_bom(const char16_t* text)
{
    // The length is given so that the array holds exactly the two bytes of the mark.
    QByteArray out("\xFF\xFE", 2);
    // The low byte goes first: U+00EB becomes EB 00. A character outside the basic plane is
    // already two units here and goes through as such. The loop ends at the first zero unit, so
    // the text cannot contain one.
    for (const char16_t* p = text; *p; ++p) {
        out.append(static_cast<char>(*p & 0xFF));
        out.append(static_cast<char>(*p >> 8));
    }
    return out;
}

}  // namespace

TEST(VbsLauncher, BytesForGivenPaths)
{
    // In the Run line the first of the three quotes opens the VBScript string and the next two
    // stand for one quote character. The command therefore starts with a quoted program path,
    // which keeps a path with spaces in one piece. The arguments 0 and False hide the window and
    // do not wait for the program to end.
    const VbsCase cases[] = {
        {u"C:\\Apps\\Dictation\\talvoro.exe", u"C:\\Apps\\Dictation",
         u"Set sh = CreateObject(\"WScript.Shell\")\r\n"
         "sh.CurrentDirectory = \"C:\\\\Apps\\\\Dictation\"\r\n"
         "sh.Run \"\"\"C:\\\\Apps\\\\Dictation\\\\talvoro.exe\"\" -m talvoro\", 0, False\r\n"},
        // Spaces and non-ASCII letters need nothing; the file is UTF-16.
        {u"C:\\Users\\Zo\u00eb\\My Apps\\talvoro.exe", u"C:\\Users\\Zo\u00eb\\My Apps",
         u"Set sh = CreateObject(\"WScript.Shell\")\r\n"
         "sh.CurrentDirectory = \"C:\\\\Users\\\\Zo\u00eb\\\\My Apps\"\r\n"
         "sh.Run \"\"\"C:\\\\Users\\\\Zo\u00eb\\\\My Apps\\\\talvoro.exe\"\" -m talvoro\", 0, False\r\n"},
        // A quote inside a VBScript string is doubled.
        {u"D:\\a\"b\\t.exe", u"D:\\a\"b",
         u"Set sh = CreateObject(\"WScript.Shell\")\r\n"
         "sh.CurrentDirectory = \"D:\\\\a\"\"b\"\r\n"
         "sh.Run \"\"\"D:\\\\a\"\"b\\\\t.exe\"\" -m talvoro\", 0, False\r\n"},
        // A line break cannot stand in a string literal; it is spliced in.
        {u"E:\\x\ny.exe", u"E:\\",
         u"Set sh = CreateObject(\"WScript.Shell\")\r\n"
         "sh.CurrentDirectory = \"E:\\\\\"\r\n"
         "sh.Run \"\"\"E:\\\\x\" & Chr(10) & \"y.exe\"\" -m talvoro\", 0, False\r\n"},
    };
    // Compared as hex so that a failure prints readable bytes; half the bytes of ASCII text in
    // UTF-16 are zero.
    for (const VbsCase& c : cases)
        EXPECT_EQ(vbs_launcher_text(QString::fromUtf16(c.executable), QString::fromUtf16(c.working_dir)).toHex(' '),
                  utf16le_with_bom(c.expected).toHex(' '))
            << QString::fromUtf16(c.executable).toStdString();
}

TEST(VbsLauncher, ThreeLinesEachEndingInCrLf)
{
    const QByteArray bytes = vbs_launcher_text(QStringLiteral("C:\\t.exe"), QStringLiteral("C:\\"));
    ASSERT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    // Checked before the conversion below, which counts in units of two bytes after skipping the
    // mark.
    ASSERT_EQ(bytes.size() % 2, 0);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 3);
    // As many "\n" as "\r\n" means that no line feed stands without its carriage return.
    EXPECT_EQ(text.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Set sh")));
}

TEST(DesktopLauncher, BytesForGivenPaths)
{
    // Exec goes through two layers, quoting and then string escapes, so one backslash in the path
    // becomes two and then four, and a quote becomes \" and then \\". Path goes through the string
    // escapes alone: a backslash there becomes two and a percent sign stays single.
    const LauncherCase cases[] = {
        {u"/opt/talvoro/bin/talvoro", u"/opt/talvoro/bin",
         "[Desktop Entry]\nType=Application\nName=Talvoro\nExec=\"/opt/talvoro/bin/talvoro\"\n"
         "Path=/opt/talvoro/bin\nTerminal=false\n"},
        // Quoting keeps the space; a percent sign is doubled so it is no field code.
        {u"/home/zo\u00eb/My Apps/100%/talvoro", u"/home/zo\u00eb/My Apps/100%",
         "[Desktop Entry]\nType=Application\nName=Talvoro\nExec=\"/home/zo\xC3\xAB/My Apps/100%%/talvoro\"\n"
         "Path=/home/zo\xC3\xAB/My Apps/100%\nTerminal=false\n"},
        // Inside the quotes ", `, $ and \ take a backslash, and the string escapes double every
        // backslash once more.
        {u"/tmp/a\"b`c$d\\e/talvoro", u"/tmp/a\\e",
         "[Desktop Entry]\nType=Application\nName=Talvoro\nExec=\"/tmp/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/talvoro\"\n"
         "Path=/tmp/a\\\\e\nTerminal=false\n"},
        // Line breaks and tabs are string escapes; a leading space in Path is \s.
        {u"/tmp/x\ny\tz/talvoro", u" lead",
         "[Desktop Entry]\nType=Application\nName=Talvoro\nExec=\"/tmp/x\\ny\\tz/talvoro\"\n"
         "Path=\\slead\nTerminal=false\n"},
    };
    for (const LauncherCase& c : cases)
        EXPECT_EQ(desktop_launcher_text(QString::fromUtf16(c.executable), QString::fromUtf16(c.working_dir)),
                  QByteArray(c.expected))
            << QString::fromUtf16(c.executable).toStdString();
}

TEST(DesktopLauncher, RefusesControlCharactersItCannotEscape)
{
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \x escape. The next line puts the bad character in the working folder, so both arguments are
    // covered.
    EXPECT_THROW(desktop_launcher_text(QStringLiteral("/tmp/a\x01""b"), QStringLiteral("/tmp")), std::runtime_error);
    EXPECT_THROW(desktop_launcher_text(QStringLiteral("/tmp/a"), QStringLiteral("/tmp/\x7f")), std::runtime_error);
}

// The entries pass the desktop-entry validator, including the awkward characters.
TEST(DesktopLauncher, PassesTheValidator)
{
    // The result is empty when the tool is not on the search path; the test is then skipped, not
    // failed.
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
    QTemporaryDir dir;
    const std::pair<const char16_t*, const char16_t*> paths[] = {
        {u"/opt/talvoro/bin/talvoro", u"/opt/talvoro/bin"},
        {u"/tmp/a\"b`c$d\\e f%g/talvoro", u"/tmp/a\\e f%g"},
        {u"/tmp/x\ny\tz/talvoro", u" lead"},
    };
    int n = 0;
    for (const auto& [exe, wd] : paths) {
        // The number keeps the files apart, and the validator expects the .desktop ending.
        const QString file = QDir(dir.path()).filePath(QStringLiteral("Talvoro%1.desktop").arg(n++));
        test::write_file(file, desktop_launcher_text(QString::fromUtf16(exe), QString::fromUtf16(wd)));
        QProcess run;
        run.start(validator, {file});
        // Also false when the tool could not be started, so the exit code is read only from a run
        // that ended.
        ASSERT_TRUE(run.waitForFinished(60000));
        EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardOutput().toStdString()
                                     << run.readAllStandardError().toStdString();
    }
}

TEST(StartupDirs, WindowsStartupFolderUnderAppdataOrHome)
{
    QTemporaryDir home;
    // Points the home folder at a temporary one, so the expected fallback does not depend on the
    // account that runs the tests.
    ScopedEnv h("HOME", home.path().toUtf8());
    const QString tail = QStringLiteral("Microsoft/Windows/Start Menu/Programs/Startup");
    {
        // The inner block ends this setting before the loop below tries its own values.
        ScopedEnv a("APPDATA", QByteArray("/data/roaming"));
        EXPECT_EQ(windows_startup_dir(), QDir::toNativeSeparators(QStringLiteral("/data/roaming/") + tail));
    }
    // An empty APPDATA counts as unset. In both cases the Startup path is put directly under the
    // home folder, with no folder for application data in between.
    for (const std::optional<QByteArray>& unset_or_empty : {std::optional<QByteArray>(), std::optional(QByteArray())}) {
        ScopedEnv a("APPDATA", unset_or_empty);
        EXPECT_EQ(windows_startup_dir(), QDir::toNativeSeparators(QDir(home.path()).filePath(tail)));
    }
}

TEST(StartupDirs, AutostartFolderUnderXdgConfigHomeOrHome)
{
    QTemporaryDir home;
    ScopedEnv h("HOME", home.path().toUtf8());
    const QString fallback = QDir(home.path()).filePath(QStringLiteral(".config/autostart"));
    {
        ScopedEnv x("XDG_CONFIG_HOME", QByteArray("/etc/xdg-user"));
        EXPECT_EQ(xdg_autostart_dir(), QStringLiteral("/etc/xdg-user/autostart"));
    }
    // A relative path is ignored like an unset or empty value, as the XDG base directory rules
    // ask; otherwise the result would depend on the current folder.
    for (const std::optional<QByteArray>& value :
         {std::optional<QByteArray>(), std::optional(QByteArray()), std::optional(QByteArray("relative/dir"))}) {
        ScopedEnv x("XDG_CONFIG_HOME", value);
        EXPECT_EQ(xdg_autostart_dir(), fallback);
    }
}

// The autostart entry as the desktop finds it (the Windows launcher's bytes are checked above).
class LauncherFile : public ::testing::Test {
protected:
    // A skip in SetUp() keeps the test body from running, so no launcher is written on a system of
    // another kind.
    void SetUp() override
    {
        if (native_launcher_style() != LauncherStyle::AutostartEntry)
            GTEST_SKIP() << "this system starts programs at sign-in without an autostart entry";
    }
    QTemporaryDir config;
    // Declared after `config` because its initialiser needs that folder's path. Members are
    // destroyed in reverse order, so the variable is put back before the folder is deleted.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().toUtf8()};
    QString launcher() const { return QDir(config.path()).filePath(QStringLiteral("autostart/Talvoro.desktop")); }
};

TEST_F(LauncherFile, EnableWritesTheRunningProgram)
{
    EXPECT_EQ(_launcher_path(), launcher());
    EXPECT_FALSE(is_enabled());
    set_enabled(true);
    EXPECT_TRUE(is_enabled());
    // On Linux this link leads to the running program, here the test binary itself. Resolving it
    // gives the expected path without asking the code under test.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    EXPECT_EQ(_executable_path(), self);
    EXPECT_EQ(_project_dir(), QFileInfo(self).canonicalPath());
    EXPECT_EQ(test::read_file(launcher()), desktop_launcher_text(self, QFileInfo(self).canonicalPath()));
}

TEST_F(LauncherFile, EnablingTwiceLeavesOneCurrentLauncher)
{
    // No launcher has been written yet, so the folder has to be made before the old entry can be
    // placed in it.
    QDir().mkpath(QFileInfo(launcher()).absolutePath());
    test::write_file(launcher(), "[Desktop Entry]\nExec=/old/path/that/is/much/longer/than/the/new/one/talvoro\n");
    set_enabled(true);
    set_enabled(true);
    // The old entry has to be replaced as a whole; a line left over from it or added twice would
    // break the comparison.
    EXPECT_EQ(test::read_file(launcher()), desktop_launcher_text(_executable_path(), _project_dir()));
    // Hidden files are listed too, so a temporary file with a leading dot would not go unnoticed.
    EXPECT_EQ(QDir(QFileInfo(launcher()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Talvoro.desktop")});
}

TEST_F(LauncherFile, DisableRemovesAndIsQuietWhenNothingIsThere)
{
    set_enabled(true);
    CaptureStdout();
    // The first call removes the file and the second finds nothing to remove; neither may print.
    set_enabled(false);
    set_enabled(false);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(is_enabled());
    EXPECT_FALSE(QFileInfo::exists(launcher()));
}

TEST_F(LauncherFile, FailedRemovalIsReportedAndTheLauncherStays)
{
    // A non-empty folder by the launcher's name cannot be removed as a file.
    QDir().mkpath(QDir(launcher()).filePath(QStringLiteral("inside")));
    CaptureStdout();
    // A failed removal is printed and not thrown, unlike a failed enable, which throws to its
    // caller.
    EXPECT_NO_THROW(set_enabled(false));
    const std::string printed = GetCapturedStdout();
    EXPECT_EQ(printed.rfind("[startup] failed to remove launcher: ", 0), 0u) << printed;
    // The folder that stands in the launcher's place still counts as enabled, so the state shown
    // matches what is left on disk.
    EXPECT_TRUE(is_enabled());
}

TEST_F(LauncherFile, FailedEnableReachesTheCaller)
{
    // A plain file takes the name of the autostart folder, so the folder cannot be created and
    // there is no place for the launcher.
    test::write_file(QDir(config.path()).filePath(QStringLiteral("autostart")), "a file, not a folder");
    EXPECT_THROW(set_enabled(true), std::runtime_error);
    EXPECT_FALSE(is_enabled());
}
