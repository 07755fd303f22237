// The one-copy rule: a lock left by a copy that died is taken over, also when this process has
// been given the dead copy's process id again; the channel between copies cannot be taken over
// or answered by another user's program (played by a child process that becomes `nobody`); and a
// request to quit returns once the running copy has gone, or at its bound.
#include "private_channel.h"
#include "single_instance.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using talvoro::SingleInstance;
using talvoro::test::ScopedEnv;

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

constexpr uid_t NOBODY = 65534;

struct QtApp {
    int argc = 1;
    char name[21] = "single_instance_test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// In a child process: becomes `nobody`, keeping only the right to pass file permissions (so that
// it can reach the user's private folder, as the test needs, yet is seen as another user).
bool become_nobody_passing_permissions()
{
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// A child that plays another program never outlives the test (set after any change of user,
// which clears it).
void end_with_the_test()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
}

sockaddr_un address_of(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), std::min<std::size_t>(bytes.size(), sizeof address.sun_path - 1));
    return address;
}

// A program of another user (or of this one, `as_nobody` false) that has made the channel's socket
// first and answers every request as the running copy does. Ends with the object.
class Impostor {
public:
    Impostor(const QString& path, bool as_nobody)
    {
        ::unlink(QFile::encodeName(path).constData());
        _pid = ::fork();
        if (_pid == 0) {
            // The socket is bound before the user changes, and its credentials are taken at listen().
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = address_of(path);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                (as_nobody && !become_nobody_passing_permissions()) || ::listen(fd, 8) != 0)
                ::_exit(2);
            end_with_the_test();
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                char request[64];
                if (::read(client, request, sizeof request) > 0 && ::write(client, "shown\n", 6) != 6)
                    ::_exit(3);
                ::close(client);
            }
        }
        for (int i = 0; i < 200 && !QFileInfo::exists(path); ++i)
            QThread::msleep(10);
    }
    ~Impostor()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;
    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
};

// What became of a "show" request sent by another process (of `nobody` when `as_nobody`).
enum class Answer { Shown, Refused, NotConnected };

Answer ask_from_another_process(const QString& path, bool as_nobody)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && !become_nobody_passing_permissions())
            ::_exit(3);
        end_with_the_test();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = address_of(path);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        if (::write(fd, "show\n", 5) != 5)
            ::_exit(2);
        char reply[16] = {};
        std::size_t got = 0;
        pollfd wait{fd, POLLIN, 0};
        while (got < sizeof reply - 1 && ::poll(&wait, 1, 5000) > 0) {
            const ssize_t n = ::read(fd, reply + got, sizeof reply - 1 - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::_exit(std::strcmp(reply, "shown\n") == 0 ? 0 : 1);
    }
    // The server answers on this thread's event loop.
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    if (!WIFEXITED(status))
        return Answer::NotConnected;
    return WEXITSTATUS(status) == 0 ? Answer::Shown : WEXITSTATUS(status) == 1 ? Answer::Refused : Answer::NotConnected;
}

// The channel's folder: $XDG_RUNTIME_DIR, else talvoro-<uid> in the temporary folder, each only
// when nobody else can reach or swap it.
TEST(PrivateChannel, TheFolderIsOneOnlyTheUserCanReach)
{
    enum class Runtime { Private, OpenToOthers, Symlink, OthersFolder, Unset };
    enum class Fallback { Missing, OthersFolder, Symlink, OpenToOthers };
    struct Case {
        const char* what;
        Runtime runtime;
        Fallback fallback;
        bool needs_root;
        const char* chosen;  // "runtime", "fallback" or "" (no channel)
        const char* why;     // part of the reason when there is none
    };
    const Case cases[] = {
        {"the runtime folder of the user's", Runtime::Private, Fallback::Missing, false, "runtime", ""},
        {"a runtime folder others may enter", Runtime::OpenToOthers, Fallback::Missing, false, "fallback", ""},
        {"a runtime folder that is a symbolic link", Runtime::Symlink, Fallback::Missing, false, "fallback", ""},
        {"another user's runtime folder", Runtime::OthersFolder, Fallback::Missing, true, "fallback", ""},
        {"no runtime folder", Runtime::Unset, Fallback::Missing, false, "fallback", ""},
        {"a fallback made first by another user", Runtime::Unset, Fallback::OthersFolder, true, "", "belongs to another user"},
        {"a fallback that is a symbolic link", Runtime::Unset, Fallback::Symlink, false, "", "is a symbolic link"},
        {"a fallback others may enter", Runtime::Unset, Fallback::OpenToOthers, false, "", "is open to other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0)
            continue;
        QTemporaryDir top;
        const QString runtime = top.filePath("runtime"), tmp = top.filePath("tmp"), elsewhere = top.filePath("elsewhere");
        for (const QString& dir : {runtime, tmp, elsewhere}) {
            ASSERT_TRUE(QDir().mkpath(dir));
            ::chmod(QFile::encodeName(dir).constData(), 0700);
        }
        const QString fallback = QDir(tmp).filePath(QStringLiteral("talvoro-%1").arg(::geteuid()));
        QString runtime_value = runtime;
        if (c.runtime == Runtime::OpenToOthers)
            ::chmod(QFile::encodeName(runtime).constData(), 0755);
        if (c.runtime == Runtime::Symlink) {
            runtime_value = top.filePath("runtime-link");
            ASSERT_TRUE(QFile::link(runtime, runtime_value));
        }
        if (c.runtime == Runtime::OthersFolder) {
            ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), NOBODY, NOBODY), 0);
        }
        if (c.fallback == Fallback::OthersFolder || c.fallback == Fallback::OpenToOthers) {
            ASSERT_TRUE(QDir().mkpath(fallback));
            ::chmod(QFile::encodeName(fallback).constData(), c.fallback == Fallback::OpenToOthers ? 0777 : 0700);
            if (c.fallback == Fallback::OthersFolder) {
                ASSERT_EQ(::chown(QFile::encodeName(fallback).constData(), NOBODY, NOBODY), 0);
            }
        }
        if (c.fallback == Fallback::Symlink) {
            ASSERT_TRUE(QFile::link(elsewhere, fallback));
        }
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtime == Runtime::Unset ? std::nullopt : std::optional(runtime_value.toUtf8()));
        ScopedEnv tmpdir("TMPDIR", tmp.toUtf8());

        QString why;
        const QString chosen = talvoro::private_channel_folder(&why);
        const QString expected = QString::fromLatin1(c.chosen) == "runtime"    ? runtime
                                 : QString::fromLatin1(c.chosen) == "fallback" ? fallback
                                                                               : QString();
        EXPECT_EQ(chosen, expected) << why.toStdString();
        if (expected.isEmpty()) {
            EXPECT_TRUE(why.contains(fallback) && why.contains(QLatin1String(c.why))) << why.toStdString();
        } else {
            struct stat st{};
            ASSERT_EQ(::lstat(QFile::encodeName(chosen).constData(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 077, 0u);
        }
    }
}

class ChannelWithAnotherUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "playing another user takes root here";
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    }
    QtApp qt;
    QTemporaryDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    QTemporaryDir settings;
    QString address()
    {
        QString why;
        return SingleInstance::channel_address(settings.path(), &why);
    }
};

// A later start asks the copy named in the lock to show its window; only a copy of this user's
// may answer for it.
TEST_F(ChannelWithAnotherUser, ALaterStartBelievesOnlyAnAnswerFromTheUsersOwnCopy)
{
    ASSERT_TRUE(address().startsWith(runtime.path() + "/")) << address().toStdString();
    for (const bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "answered by another user's program" : "answered by the user's own copy");
        Impostor answerer(address(), as_nobody);
        ASSERT_GT(answerer.pid(), 0);
        const QString lock = QDir(settings.path()).filePath(QStringLiteral("talvoro.lock"));
        talvoro::test::write_file(lock, left_lock(lock, answerer.pid(), false));
        SingleInstance later(settings.path(), 1000);
        EXPECT_EQ(later.role(), SingleInstance::Role::Second);
        EXPECT_EQ(later.reached_first(), !as_nobody);
        QFile::remove(lock);
    }
}

// The copy that holds the lock serves the channel even when another user's program made the
// socket first, and shows its window to the user's own processes only; the socket goes at exit.
TEST_F(ChannelWithAnotherUser, TheRunningCopyTakesTheChannelAndServesOnlyTheUser)
{
    Impostor squatter(address(), true);
    ASSERT_TRUE(QFileInfo::exists(address()));
    SingleInstance first(settings.path(), 300);
    ASSERT_EQ(first.role(), SingleInstance::Role::First);
    int shown = 0;
    ASSERT_TRUE(first.listen([&] { ++shown; }, [] {}));
    struct Case {
        const char* who;
        bool as_nobody;
        Answer answer;
    };
    for (const Case& c : {Case{"another user's program", true, Answer::Refused}, Case{"the user's own start", false, Answer::Shown}}) {
        SCOPED_TRACE(c.who);
        const int before = shown;
        EXPECT_EQ(ask_from_another_process(address(), c.as_nobody), c.answer);
        EXPECT_EQ(shown - before, c.answer == Answer::Shown ? 1 : 0);
    }
    first.release();
    EXPECT_FALSE(QFileInfo::exists(address()));
}

// A running copy in a child process: it holds the lock and serves the channel; asked to quit, it
// finishes for `finish_ms` and ends, or, when `hangs`, goes on as if nothing had been asked.
pid_t running_copy(const QString& settings_dir, bool hangs, int finish_ms)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        end_with_the_test();
        ::close(ready[0]);
        SingleInstance copy(settings_dir, 0);
        QEventLoop loop;
        if (copy.role() != SingleInstance::Role::First || !copy.listen([] {}, [&] {
                if (!hangs)
                    loop.quit();
            }))
            ::_exit(2);
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(2);
        loop.exec();
        copy.release();
        QThread::msleep(static_cast<unsigned long>(finish_ms));  // what a copy does after its lock
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return listening ? pid : -1;
}

bool process_runs(pid_t pid)
{
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// `talvoro --quit` before an installer replaces the files: it returns true only once the copy's
// process has ended (not merely its lock), false while a copy that does not quit still runs, and
// true at once where no copy runs.
TEST(QuitRequest, ReturnsWhenTheRunningCopyHasGone)
{
    QtApp qt;
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    struct Case {
        const char* what;
        bool runs;
        bool hangs;
        bool gone;
    };
    const Case cases[] = {
        {"a copy that quits when asked", true, false, true},
        {"a copy that does not quit", true, true, false},
        {"no copy, a lock left by one that died", false, false, true},
    };
    constexpr int BOUND_MS = 1500;
    constexpr int FINISH_MS = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir settings;
        const QString lock = QDir(settings.path()).filePath(QStringLiteral("talvoro.lock"));
        pid_t pid = -1;
        if (c.runs) {
            pid = running_copy(settings.path(), c.hangs, FINISH_MS);
            ASSERT_GT(pid, 0);
        } else {
            talvoro::test::write_file(lock, left_lock(lock, ended_process_id(), false));
        }
        EXPECT_EQ(SingleInstance::ask_to_quit(settings.path(), BOUND_MS), c.gone);
        if (c.runs) {
            // gone means ended, past its last work after the lock; a copy that hangs still runs
            EXPECT_EQ(process_runs(pid), !c.gone);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

}  // namespace
