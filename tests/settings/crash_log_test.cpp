#include "crash_log.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::test::read_file;
using talvoro::test::TempAppData;

// Outside the anonymous namespace, so that its name is exported and shows on the stack.
[[noreturn]] void throw_from_deep_inside()
{
    throw std::invalid_argument("the settings folder vanished");
}

namespace {

TEST(CrashLog, PathFollowsAppDataOrHome)
{
    TempAppData appdata;
    EXPECT_EQ(crash_log_path(), appdata.settings_dir() + "/error.log");
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("APPDATA", "");
    EXPECT_EQ(crash_log_path(), home.path() + "/Talvoro/error.log");
    qunsetenv("APPDATA");
    EXPECT_EQ(crash_log_path(), home.path() + "/Talvoro/error.log");
    qputenv("HOME", old_home);
    // Computing the path creates nothing.
    EXPECT_FALSE(QDir(home.path() + "/Talvoro").exists());
}

TEST(CrashLog, UncaughtFailuresAreAppendedWithKindMessageAndStack)
{
    TempAppData appdata;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EXIT(
            {
                install_crash_hook();
                // On a thread of its own, so that nothing of the test framework catches it.
                std::thread(throw_from_deep_inside).join();
            },
            testing::ExitedWithCode(1), "the settings folder vanished");
    }
    const QString log = QString::fromUtf8(read_file(crash_log_path()));
    EXPECT_EQ(log.count("Kind: std::invalid_argument"), 2) << log.toStdString();
    EXPECT_EQ(log.count("Message: the settings folder vanished"), 2);
    // The stack is the one of the throw: the throwing function is on it.
    EXPECT_TRUE(log.contains("throw_from_deep_inside")) << log.toStdString();
    EXPECT_LT(log.indexOf("=== "), log.lastIndexOf("=== "));
}

TEST(CrashLog, EveryFatalSignalIsReportedToo)
{
    struct Case {
        const char* name;
        int signal;
    };
    // SIGABRT as std::abort (a failed assertion, a library's fatal error) raises it.
    for (const Case c : {Case{"SIGSEGV", SIGSEGV}, Case{"SIGBUS", SIGBUS}, Case{"SIGFPE", SIGFPE},
                         Case{"SIGILL", SIGILL}, Case{"SIGABRT", SIGABRT}, Case{"SIGSYS", SIGSYS}}) {
        SCOPED_TRACE(c.name);
        TempAppData appdata;
        EXPECT_EXIT(
            {
                install_crash_hook();
                if (c.signal == SIGABRT)
                    std::abort();
                std::raise(c.signal);
            },
            testing::ExitedWithCode(1), c.name);
        EXPECT_TRUE(read_file(crash_log_path()).contains(QStringLiteral("Message: %1\n").arg(c.name).toUtf8()));
    }
}

TEST(CrashLog, AnUnwritableLogFolderStillReportsOnStandardError)
{
    TempAppData appdata;
    // A file where the folder should be: the folder cannot be created.
    talvoro::test::write_file(appdata.settings_dir(), "not a folder");
    testing::internal::CaptureStderr();
    write_crash_report("std::runtime_error", "disk gone", "  #0 somewhere\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Kind: std::runtime_error"), std::string::npos);
    EXPECT_NE(err.find("Message: disk gone"), std::string::npos);
    EXPECT_EQ(read_file(appdata.settings_dir()), "not a folder");
}

}  // namespace
