#pragma once
// The Linux side of usable_processors(), in pieces that tests can give their own files.
#include <string>

namespace talvoro::linux_cores {

// Processors in the calling thread's affinity mask (0 when it cannot be read).
int affinity_processors();

// The cores that the processors in the calling thread's affinity mask belong to: processors that
// list the same hardware threads in `root`/cpuN/topology/thread_siblings_list (root: the
// kernel's /sys/devices/system/cpu) are one core; a processor without that file is a core of its
// own. 0 when the mask cannot be read.
int affinity_cores(const std::string& root);

// The tightest CPU quota of the process's control group and its ancestors, in processors rounded
// up (0: none set). `proc_cgroup` is the text of /proc/self/cgroup; `root` is where the control
// group file systems are mounted (/sys/fs/cgroup). Reads cgroup v2's cpu.max and v1's
// cpu.cfs_quota_us with cpu.cfs_period_us.
int cgroup_quota_processors(const std::string& proc_cgroup, const std::string& root);

}  // namespace talvoro::linux_cores
