// The processors the process may use: the affinity mask of the running thread, and control
// groups' CPU quotas laid out in a temporary folder as the kernel shows them.
#include "processor_cores.h"
#include "transcriber.h"
#include "x11/linux_cores.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace talvoro;

namespace {

void put(const QString& path, const QByteArray& text)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Runs `body` on a thread of its own limited to the first `n` processors of the current mask.
template <class Body>
void on_processors(int n, Body body)
{
    std::thread([&] {
        cpu_set_t all, some;
        CPU_ZERO(&all);
        CPU_ZERO(&some);
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < n; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &some);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        body();
    }).join();
}

}  // namespace

TEST(UsableProcessors, FollowTheAffinityMask)
{
    if (linux_cores::affinity_processors() < 3)
        GTEST_SKIP() << "needs 3 processors or more";
    for (int n : {1, 2, 3}) {
        on_processors(n, [n] {
            EXPECT_EQ(usable_processors(), n);
            EXPECT_GE(usable_cores(), 1);
            EXPECT_LE(usable_cores(), n);
            // The speech threads follow the cores (at most MAX_SPEECH_THREADS whatever the mask).
            EXPECT_EQ(_default_threads(), std::min(usable_cores(), MAX_SPEECH_THREADS));
        });
    }
}

TEST(UsableCores, HardwareThreadsOfOneCoreCountOnce)
{
    if (linux_cores::affinity_processors() < 4)
        GTEST_SKIP() << "needs 4 processors or more";
    // The first four processors of the mask, laid out as two cores of two threads, then as
    // four cores, then with no topology at all.
    on_processors(4, [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus.push_back(c);
        ASSERT_EQ(cpus.size(), 4u);
        struct Layout {
            const char* what;
            std::vector<const char*> siblings;  // per processor; null: no file
            int cores;
        };
        const Layout layouts[] = {
            {"two cores of two threads", {"0,2\n", "1,3\n", "0,2\n", "1,3\n"}, 2},
            {"four cores", {"0\n", "1\n", "2\n", "3\n"}, 4},
            {"no topology", {nullptr, nullptr, nullptr, nullptr}, 4},
            {"one core of four threads", {"0-3\n", "0-3\n", "0-3\n", "0-3\n"}, 1},
        };
        for (const Layout& l : layouts) {
            SCOPED_TRACE(l.what);
            QTemporaryDir root;
            for (std::size_t i = 0; i < cpus.size(); ++i)
                if (l.siblings[i])
                    put(root.filePath(QStringLiteral("cpu%1/topology/thread_siblings_list").arg(cpus[i])), l.siblings[i]);
            EXPECT_EQ(linux_cores::affinity_cores(root.path().toStdString()), l.cores);
        }
    });
}

TEST(CgroupQuota, TheTightestQuotaOfTheGroupAndItsAncestorsRoundedUp)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> files;  // under the root
        const char* proc_cgroup;
        int expected;
    };
    const Case cases[] = {
        {"v2 without a quota", {{"app/cpu.max", "max 100000\n"}}, "0::/app\n", 0},
        {"v2, two processors", {{"app/cpu.max", "200000 100000\n"}}, "0::/app\n", 2},
        {"v2, one and a half rounds up", {{"app/cpu.max", "150000 100000\n"}}, "0::/app\n", 2},
        {"v2, a quarter is still one", {{"app/cpu.max", "25000 100000\n"}}, "0::/app\n", 1},
        {"v2, the parent's is tighter",
         {{"a/cpu.max", "300000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}},
         "0::/a/b\n",
         3},
        {"v2, the root group has no file", {}, "0::/\n", 0},
        {"v1, cpu,cpuacct",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         "4:memory:/job\n3:cpu,cpuacct:/job\n",
         4},
        {"v1, no quota (-1)",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         "3:cpu,cpuacct:/job\n",
         0},
        {"v1 in a container mounted as cpu",
         {{"cpu/cpu.cfs_quota_us", "50000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "2:cpuacct,cpu:/\n",
         1},
        {"no cpu controller", {{"memory/job/cpu.cfs_quota_us", "100000\n"}}, "4:memory:/job\n", 0},
        {"garbage", {{"app/cpu.max", "lots\n"}}, "0::/app\nnonsense\n", 0},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        for (const auto& [path, text] : c.files)
            put(root.filePath(QLatin1String(path)), text);
        EXPECT_EQ(linux_cores::cgroup_quota_processors(c.proc_cgroup, root.path().toStdString()), c.expected) << c.what;
    }
}
