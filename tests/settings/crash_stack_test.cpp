// A thread that runs out of stack (deep recursion, as in the engine's tokenizer), or returns
// through a stack that an overrun filled with a file's bytes (as a loader that trusts a header's
// counts does), must still leave a report in the crash log, with the time of the crash.
#include "crash_log.h"
#include "test_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cstdint>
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

// Overwrites its own frame record (saved frame pointer and return address) and its callers' frames
// with bytes that are no address, then returns through them. The unwinder then meets a return
// address it has no tables for, and one that cannot even be read.
[[gnu::noinline]] void return_through_a_smashed_stack()
{
    auto* frame = static_cast<volatile std::uintptr_t*>(__builtin_frame_address(0));
    for (int i = 0; i < 32; ++i)
        frame[i] = static_cast<std::uintptr_t>(0x4141414141414141ull);
}

namespace {

TEST(CrashStack, AReturnThroughASmashedStackIsReportedWithSignalTimeAndThread)
{
    struct Case {
        const char* where;
        bool own_thread;
    };
    for (const Case c : {Case{"the thread that installs the hook", false}, Case{"a thread of its own", true}}) {
        SCOPED_TRACE(c.where);
        TempAppData appdata;
        EXPECT_EXIT(
            {
                install_crash_hook();
                if (c.own_thread)
                    std::thread(return_through_a_smashed_stack).join();
                else
                    return_through_a_smashed_stack();
            },
            testing::ExitedWithCode(1), "Message: SIGSEGV");
        const QString log = QString::fromUtf8(read_file(crash_log_path()));
        EXPECT_TRUE(QRegularExpression("^=== \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ===\nKind: fatal signal\n"
                                       "Message: SIGSEGV\nThread: \\d+ \\([^)]+\\)\n(Address: 0x[0-9a-f]+\n)?Stack:\n")
                        .match(log)
                        .hasMatch())
            << log.toStdString();
        // One report, ended: a walk that faults closes it instead of starting a second one.
        EXPECT_EQ(log.count("=== "), 1) << log.toStdString();
        EXPECT_TRUE(log.endsWith("\n\n")) << log.toStdString();
    }
}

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
