#pragma once
// The physical up/down state of keys, as the operating system sees it now.
#include <optional>

namespace talvoro {

class KeyState {
public:
    virtual ~KeyState() = default;
    // Whether the key with the Windows virtual-key code `vk` is held: true or false, or no value
    // when the state cannot be determined. Safe from any thread; never throws.
    virtual std::optional<bool> is_down(int vk) = 0;
};

}  // namespace talvoro
