// AltGr as the Windows keyboard hook hears it: a left Control that the system makes up, then the
// right Alt. Neither may count as the user's Ctrl or Alt.
#include "win32/altgr.h"

#include <gtest/gtest.h>

#include <vector>

namespace talvoro::win32 {
namespace {

using Role = AltGrKeys::Role;

constexpr int LCTRL = 0xA2, RALT = 0xA5, LALT = 0xA4, W = 'W';
constexpr unsigned CTRL_SCAN = 0x1D, MADE_UP_CTRL_SCAN = 0x21D, ALT_SCAN = 0x38, W_SCAN = 0x11;

struct Event {
    int vk;
    unsigned scan;
    bool press;
    Role role;
};

struct Case {
    const char* name;
    std::vector<Event> events;
};

}  // namespace

TEST(AltGrKeys, TheMadeUpControlAndTheRightAltOfAltGrAreNeitherCtrlNorAlt)
{
    const Case cases[] = {
        {"AltGr+W, let go in either order",
         {{LCTRL, MADE_UP_CTRL_SCAN, true, Role::MadeUpControl}, {RALT, ALT_SCAN, true, Role::AltGr},
          {W, W_SCAN, true, Role::Key}, {W, W_SCAN, false, Role::Key},
          {LCTRL, MADE_UP_CTRL_SCAN, false, Role::MadeUpControl}, {RALT, ALT_SCAN, false, Role::AltGr},
          {LCTRL, MADE_UP_CTRL_SCAN, true, Role::MadeUpControl}, {RALT, ALT_SCAN, true, Role::AltGr},
          {RALT, ALT_SCAN, false, Role::AltGr}, {LCTRL, MADE_UP_CTRL_SCAN, false, Role::MadeUpControl}}},
        {"held AltGr repeats",
         {{LCTRL, MADE_UP_CTRL_SCAN, true, Role::MadeUpControl}, {RALT, ALT_SCAN, true, Role::AltGr},
          {LCTRL, MADE_UP_CTRL_SCAN, true, Role::MadeUpControl}, {RALT, ALT_SCAN, true, Role::AltGr},
          {RALT, ALT_SCAN, false, Role::AltGr}}},
        {"the user's own Ctrl and right Alt on a layout without AltGr",
         {{LCTRL, CTRL_SCAN, true, Role::Key}, {RALT, ALT_SCAN, true, Role::Key}, {W, W_SCAN, true, Role::Key},
          {RALT, ALT_SCAN, false, Role::Key}, {LCTRL, CTRL_SCAN, false, Role::Key}}},
        {"the user's Ctrl held, then AltGr, then the right Alt alone",
         {{LCTRL, CTRL_SCAN, true, Role::Key}, {LCTRL, MADE_UP_CTRL_SCAN, true, Role::MadeUpControl},
          {RALT, ALT_SCAN, true, Role::AltGr}, {RALT, ALT_SCAN, false, Role::AltGr},
          {LCTRL, MADE_UP_CTRL_SCAN, false, Role::MadeUpControl}, {RALT, ALT_SCAN, true, Role::Key},
          {RALT, ALT_SCAN, false, Role::Key}, {LALT, ALT_SCAN, true, Role::Key}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AltGrKeys keys;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            EXPECT_EQ(keys.classify(e.vk, e.scan, e.press), e.role) << "event " << i;
        }
    }
}

}  // namespace talvoro::win32
