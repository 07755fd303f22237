// Usable processors on Windows: the process's affinity mask (start /affinity, a job's affinity)
// and a job object's CPU rate cap (a container's or a sandbox's), which hardware_concurrency()
// ignores; and the cores they belong to. Written from the Win32 documentation of
// GetProcessAffinityMask, GetActiveProcessorCount, QueryInformationJobObject and
// GetLogicalProcessorInformation.
#include "processor_cores.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <vector>
#include <windows.h>

namespace talvoro {
namespace {

// Not in every SDK's headers (Windows 10's); the value and the union's layout (MinRate, then
// MaxRate, two WORDs over CpuRate) are the documented ones.
constexpr DWORD CPU_RATE_MIN_MAX = 0x10;

}  // namespace

int usable_processors()
{
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    int n = static_cast<int>(all);
    DWORD_PTR process_mask = 0, system_mask = 0;
    // The mask covers the process's own processor group; a process that spans groups (more than
    // 64 processors) keeps the count of all of them.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        const auto in_mask = static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count());
        n = n > 0 ? std::min(n, in_mask) : in_mask;
    }
    // A hard cap on the job's share of all processors' cycles, in cycles per 10 000.
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
    if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate, nullptr) &&
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) != 0 && all > 0) {
        DWORD cycles = 0;
        if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0)
            cycles = rate.CpuRate;
        else if ((rate.ControlFlags & CPU_RATE_MIN_MAX) != 0)
            cycles = (rate.CpuRate >> 16) & 0xFFFF;
        if (cycles > 0) {
            const int capped = std::max(1, static_cast<int>(std::ceil(cycles / 10000.0 * all - 1e-9)));
            n = n > 0 ? std::min(n, capped) : capped;
        }
    }
    return std::max(1, n);
}

int usable_cores()
{
    const int processors = usable_processors();
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || process_mask == 0)
        return processors;
    // Size query, then fill: one entry per core (and per cache, package and node) of the
    // process's processor group.
    DWORD bytes = 0;
    GetLogicalProcessorInformation(nullptr, &bytes);
    if (bytes == 0)
        return processors;
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    bytes = static_cast<DWORD>(info.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    if (!GetLogicalProcessorInformation(info.data(), &bytes))
        return processors;
    int cores = 0;
    for (std::size_t i = 0; i < bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i)
        if (info[i].Relationship == RelationProcessorCore && (info[i].ProcessorMask & process_mask) != 0)
            ++cores;
    return cores > 0 ? std::clamp(cores, 1, processors) : processors;
}

}  // namespace talvoro
