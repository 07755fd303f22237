// Usable processors on Linux: the affinity mask (taskset, a container's cpuset) and the control
// group's CPU quota (docker --cpus, systemd's CPUQuota), which hardware_concurrency() ignores.
#include "linux_cores.h"
#include "processor_cores.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace talvoro {
namespace linux_cores {
namespace {

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Processors that `quota` microseconds of run time in every `period` allow, rounded up; 0 for none.
int quota_processors(double quota, double period)
{
    if (!(quota > 0) || !(period > 0))
        return 0;
    return std::max(1, static_cast<int>(std::ceil(quota / period - 1e-9)));
}

int tighter(int a, int b)
{
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return std::min(a, b);
}

// The group's path and each of its ancestors', the group's own first ("/a/b", "/a", "/").
std::vector<std::string> with_ancestors(std::string path)
{
    std::vector<std::string> out;
    while (!path.empty() && path.back() == '/' && path.size() > 1)
        path.pop_back();
    for (;;) {
        out.push_back(path);
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || path == "/")
            break;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return out;
}

}  // namespace

int affinity_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return CPU_COUNT(&set);
}

int affinity_cores(const std::string& root)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    std::set<std::string> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        std::string siblings = read_text(root + "/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list");
        while (!siblings.empty() && (siblings.back() == '\n' || siblings.back() == ' '))
            siblings.pop_back();
        cores.insert(siblings.empty() ? "own:" + std::to_string(cpu) : siblings);
    }
    return static_cast<int>(cores.size());
}

int cgroup_quota_processors(const std::string& proc_cgroup, const std::string& root)
{
    int limit = 0;
    std::istringstream lines(proc_cgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // "hierarchy-id:controllers:path"; v2 is "0::path".
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (path.empty() || path[0] != '/')
            continue;
        if (controllers.empty()) {
            for (const std::string& group : with_ancestors(path)) {
                // "max 100000" (no quota) or "200000 100000".
                std::istringstream max(read_text(root + (group == "/" ? "" : group) + "/cpu.max"));
                std::string quota;
                double period = 0;
                if (max >> quota >> period && quota != "max")
                    limit = tighter(limit, quota_processors(std::atof(quota.c_str()), period));
            }
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ','))
            cpu = cpu || name == "cpu";
        if (!cpu)
            continue;
        // The v1 hierarchy is mounted under the controllers' names ("cpu,cpuacct", or "cpu").
        for (const std::string& mount : {controllers, std::string("cpu")}) {
            for (const std::string& group : with_ancestors(path)) {
                const std::string dir = root + "/" + mount + (group == "/" ? "" : group);
                std::istringstream q(read_text(dir + "/cpu.cfs_quota_us"));
                std::istringstream p(read_text(dir + "/cpu.cfs_period_us"));
                double quota = 0, period = 0;
                if (q >> quota && p >> period)
                    limit = tighter(limit, quota_processors(quota, period));
            }
        }
    }
    return limit;
}

}  // namespace linux_cores

int usable_processors()
{
    int n = linux_cores::affinity_processors();
    if (n <= 0)
        n = static_cast<int>(std::thread::hardware_concurrency());
    const int quota =
        linux_cores::cgroup_quota_processors(linux_cores::read_text("/proc/self/cgroup"), "/sys/fs/cgroup");
    if (quota > 0)
        n = n > 0 ? std::min(n, quota) : quota;
    return std::max(1, n);
}

int usable_cores()
{
    const int processors = usable_processors();
    const int cores = linux_cores::affinity_cores("/sys/devices/system/cpu");
    return cores > 0 ? std::clamp(cores, 1, processors) : processors;
}

}  // namespace talvoro
