#pragma once
// A kernel handle that closes itself.
#include "windows_api.h"

#include <memory>

namespace talvoro {

struct HandleCloser {
    void operator()(HANDLE handle) const
    {
        if (handle)
            CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace talvoro
