// A thread that runs out of stack (deep recursion, as in the engine's tokenizer) must still leave a
// report in the crash log, with the time of the crash.
#include "crash_log.h"
#include "test_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

using namespace talvoro;
using talvoro::test::read_file;
using talvoro::test::TempAppData;

// Outside the anonymous namespace, so that its name is exported and shows on the stack.
// Deeper than any thread's stack: it never gets to its end.
[[gnu::noinline]] int recurse_without_end(int depth)
{
    volatile char frame[512];
    frame[depth % 512] = static_cast<char>(depth);
    if (depth > (1 << 30))
        return 0;
    return recurse_without_end(depth + 1) + frame[(depth + 1) % 512];
}

namespace {

TEST(CrashStack, AThreadThatRunsOutOfStackIsReportedWithTheTime)
{
    TempAppData appdata;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    EXPECT_EXIT(
        {
            install_crash_hook();
            std::thread([] {
                report_crashes_on_this_thread();
                recurse_without_end(0);
            }).join();
        },
        testing::ExitedWithCode(1), "fatal signal");
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QString log = QString::fromUtf8(read_file(crash_log_path()));
    EXPECT_TRUE(log.contains("Kind: fatal signal\nMessage: SIGSEGV\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("recurse_without_end")) << log.toStdString();
    const QRegularExpressionMatch when =
        QRegularExpression("^=== (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) ===\n").match(log);
    ASSERT_TRUE(when.hasMatch()) << log.toStdString();
    const QDateTime at = QDateTime::fromString(when.captured(1), Qt::ISODate);
    EXPECT_GE(at, before) << when.captured(1).toStdString();
    EXPECT_LE(at, after) << when.captured(1).toStdString();
}

// The main thread, which installs the hook, is covered without asking.
TEST(CrashStack, TheThreadThatInstallsTheHookIsCoveredToo)
{
    TempAppData appdata;
    EXPECT_EXIT(
        {
            install_crash_hook();
            recurse_without_end(0);
        },
        testing::ExitedWithCode(1), "fatal signal");
    const QString log = QString::fromUtf8(read_file(crash_log_path()));
    EXPECT_TRUE(log.contains("Message: SIGSEGV")) << log.toStdString();
}

}  // namespace
