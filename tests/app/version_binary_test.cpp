// `talvoro --version` on the real executable: the name and the project's version on standard
// output, exit code 0, and nothing else done — no display is needed and no settings are made.
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using talvoro::test::TempAppData;

namespace {

TEST(VersionBinary, PrintsTheVersionAndEndsBeforeAnythingElse)
{
    const QString binary = qEnvironmentVariable("TALVORO_BINARY");
    ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();
    const QStringList argument_lists[] = {
        {"--version"},
        // Before the self-test, which would write its log into the settings folder.
        {"--version", "--selftest"},
        {"--selftest-unknown", "--version"},
    };
    for (const QStringList& args : argument_lists) {
        const TempAppData appdata;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", appdata.base());
        // Without a display any window or tray would end the program with an error.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(binary, args);
        ASSERT_TRUE(p.waitForFinished(30000)) << args.join(' ').toStdString();
        const QString where = args.join(' ');
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << where.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << where.toStdString();
        EXPECT_EQ(p.readAllStandardOutput().toStdString(), "Talvoro " TALVORO_PROJECT_VERSION "\n") << where.toStdString();
        EXPECT_EQ(p.readAllStandardError().toStdString(), "") << where.toStdString();
        EXPECT_TRUE(QDir(appdata.base()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << where.toStdString();
    }
}

}  // namespace
