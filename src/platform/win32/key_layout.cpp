// The active keyboard layout asked through ToUnicodeEx. Windows treats Ctrl+Alt as AltGr when it
// turns keys into characters, so on a layout with AltGr characters Ctrl+Alt+W can be one.
#include "win32_parts.h"

#include "windows_api.h"


namespace talvoro::win32 {
namespace {

// The character the key types with the keys of `state` down, or 0. Bit 2 of the flags (Windows
// 10 1607 and later) keeps the call from changing the keyboard state, so a dead key the user is
// typing stays pending.
wchar_t typed(UINT vk, const BYTE* state, HKL layout)
{
    wchar_t out[4] = {};
    const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout);
    const int n = ToUnicodeEx(vk, scan, state, out, 4, 0x4, layout);
    return n == 1 && out[0] >= 0x20 && out[0] != 0x7F ? out[0] : 0;
}

class Win32KeyLayout : public KeyLayout {
public:
    std::string character_for(const std::vector<Modifier>& modifiers, const std::string& key) override
    {
        const std::wstring wide = widen(key);
        if (wide.size() != 1)
            return {};
        HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
        if (!layout)
            layout = GetKeyboardLayout(0);
        // The key that types the character, and the Shift it takes for that; letters and digits
        // are their keys whatever the layout types on them.
        const wchar_t c = wide[0];
        UINT vk = 0;
        bool shift = holds(modifiers, Modifier::Shift);
        if ((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9')) {
            vk = static_cast<UINT>(c >= L'a' ? c - L'a' + L'A' : c);
        } else {
            const SHORT found = VkKeyScanExW(c, layout);
            if (found == -1)
                return {};
            vk = static_cast<UINT>(found & 0xFF);
            shift = shift || (found & 0x100);
        }
        BYTE plain[256] = {};
        BYTE held[256] = {};
        if (shift)
            plain[VK_SHIFT] = held[VK_SHIFT] = held[VK_LSHIFT] = 0x80;
        if (holds(modifiers, Modifier::Ctrl))
            held[VK_CONTROL] = held[VK_LCONTROL] = 0x80;
        if (holds(modifiers, Modifier::Alt))
            held[VK_MENU] = held[VK_LMENU] = 0x80;
        const wchar_t with = typed(vk, held, layout);
        // A chord with Ctrl, Alt or Win that the layout gives no character of its own is a command.
        const bool command = holds(modifiers, Modifier::Ctrl) || holds(modifiers, Modifier::Alt);
        if (!with || holds(modifiers, Modifier::Cmd) || (command && with == typed(vk, plain, layout)))
            return {};
        return narrow(&with, 1);
    }
};

}  // namespace

std::shared_ptr<KeyLayout> make_key_layout()
{
    return std::make_shared<Win32KeyLayout>();
}

}  // namespace talvoro::win32
