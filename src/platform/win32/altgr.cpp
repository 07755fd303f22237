#include "altgr.h"

namespace talvoro::win32 {
namespace {

constexpr int VK_LEFT_CONTROL = 0xA2;
constexpr int VK_RIGHT_ALT = 0xA5;
constexpr unsigned MADE_UP_SCAN_BIT = 0x200;

}  // namespace

AltGrKeys::Role AltGrKeys::classify(int vk, unsigned scan, bool press)
{
    if (vk == VK_LEFT_CONTROL && (scan & MADE_UP_SCAN_BIT)) {
        _made_up_control = press;
        return Role::MadeUpControl;
    }
    if (vk != VK_RIGHT_ALT)
        return Role::Key;
    // Its repeats come with the made-up Control's repeats; its release before or after that
    // Control's release.
    if (press && _made_up_control)
        _altgr = true;
    const bool altgr = _altgr;
    if (!press)
        _altgr = false;
    return altgr ? Role::AltGr : Role::Key;
}

}  // namespace talvoro::win32
