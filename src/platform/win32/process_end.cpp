#include "process_end.h"

#include "owned_handle.h"

#include <algorithm>

namespace talvoro {

bool wait_for_process_end(qint64 pid, int timeout_ms)
{
    const OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process has that id
    return WaitForSingleObject(process.get(), static_cast<DWORD>(std::max(0, timeout_ms))) == WAIT_OBJECT_0;
}

}  // namespace talvoro
