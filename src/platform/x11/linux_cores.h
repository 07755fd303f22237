#pragma once
// The Linux side of usable_processors(), in pieces that tests can give their own files.
#include <string>

namespace talvoro::linux_cores {

// Processors in the calling thread's affinity mask (0 when it cannot be read).
int affinity_processors();

// The tightest CPU quota of the process's control group and its ancestors, in processors rounded
// up (0: none set). `proc_cgroup` is the text of /proc/self/cgroup; `root` is where the control
// group file systems are mounted (/sys/fs/cgroup). Reads cgroup v2's cpu.max and v1's
// cpu.cfs_quota_us with cpu.cfs_period_us.
int cgroup_quota_processors(const std::string& proc_cgroup, const std::string& root);

}  // namespace talvoro::linux_cores
