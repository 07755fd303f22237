// The one-copy rule's lock file: a lock left by a copy that died is taken over, also when this
// process has been given the dead copy's process id again.
#include "single_instance.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using talvoro::SingleInstance;

namespace {

// The lock file a copy with this process id left when it died: the file a live lock writes,
// with the first line (the process id) replaced, and the machine's name (the third line) in
// capitals when `capitals`, as Qt writes it on Windows.
QByteArray left_lock(const QString& path, qint64 pid, bool capitals)
{
    QLockFile live(path);
    EXPECT_TRUE(live.tryLock(0));
    QList<QByteArray> lines = talvoro::test::read_file(path).split('\n');
    live.unlock();
    EXPECT_GE(lines.size(), 3);
    lines[0] = QByteArray::number(pid);
    if (capitals && lines.size() >= 3)
        lines[2] = lines[2].toUpper();
    return lines.join('\n');
}

qint64 ended_process_id()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    EXPECT_TRUE(p.waitForFinished(10000));
    return p.processId() ? p.processId() : 999999;
}

TEST(SingleInstanceLock, ALockLeftByACopyThatDiedIsTakenOver)
{
    int argc = 1;
    char name[] = "single_instance_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    struct Case {
        const char* what;
        qint64 pid;
        bool capitals;
    };
    const Case cases[] = {
        {"a copy whose process id this process has now", QCoreApplication::applicationPid(), false},
        {"the same, the machine's name in capitals", QCoreApplication::applicationPid(), true},
        {"a copy whose process has ended", ended_process_id(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("talvoro.lock"));
        talvoro::test::write_file(path, left_lock(path, c.pid, c.capitals));
        SingleInstance instance(dir.path(), 300);
        EXPECT_EQ(instance.role(), SingleInstance::Role::First);
        // The lock is this copy's now: a second one in the folder does not get it.
        QLockFile other(path);
        EXPECT_FALSE(other.tryLock(0));
        instance.release();
        EXPECT_TRUE(other.tryLock(0));
    }
}

}  // namespace
