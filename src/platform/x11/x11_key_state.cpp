#include "x11_key_state.h"

#include "keysym_map.h"
#include "x11_display.h"

#include <X11/XKBlib.h>

#include <algorithm>
#include <mutex>

namespace talvoro::x11 {
namespace {

class X11KeyState : public KeyState {
public:
    std::optional<bool> is_down(int vk) override
    {
        std::lock_guard lock(_mutex);
        try {
            if (!_display)
                _display = open_display("key state");
        } catch (const std::exception&) {
            return std::nullopt;
        }
        Display* d = _display.get();
        char keys[32] = {};
        if (!XQueryKeymap(d, keys))
            return std::nullopt;
        drain_events(d);
        // The keymap is read afresh each time: the layout may change at any moment, and the
        // synthesizer remaps a spare keycode while it types.
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(d, &min_code, &max_code);
        for (int code = min_code; code <= max_code; ++code) {
            const auto kc = static_cast<KeyCode>(code);
            const KeySym l0 = XkbKeycodeToKeysym(d, kc, 0, 0);
            if (l0 == NoSymbol)
                continue;
            const std::vector<int> vks = vks_of(identity_for_key(kc, l0, XkbKeycodeToKeysym(d, kc, 0, 1)));
            if (std::find(vks.begin(), vks.end(), vk) == vks.end())
                continue;
            if (keys[code / 8] & (1 << (code % 8)))
                return true;
        }
        // Also when no key of this keyboard has the code (many have no right Windows key): a key
        // that does not exist is not held, and the modifier wait must not give up over it.
        return false;
    }

private:
    std::mutex _mutex;
    DisplayPtr _display;
};

}  // namespace

std::shared_ptr<KeyState> make_key_state()
{
    return std::make_shared<X11KeyState>();
}

}  // namespace talvoro::x11
