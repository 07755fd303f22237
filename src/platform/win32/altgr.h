#pragma once
// AltGr as the low-level hook hears it. On a layout with AltGr, Windows reports the key as a
// left Control that the system makes up (its scan code has bit 0x200 set) followed by the right
// Alt. Neither is the user's Ctrl or Alt: a chord made with AltGr types the layout's character
// and must neither complete a Ctrl+Alt hotkey nor be kept from the focused window. Plain C++, so
// that it can be checked on any system.

namespace talvoro::win32 {

class AltGrKeys {
public:
    enum class Role {
        Key,           // any other key event, Ctrl and Alt included
        MadeUpControl, // the Control that AltGr brings: heard by no one
        AltGr,         // the right Alt of AltGr: the AltGr modifier, not Alt
    };

    // The role of one event the hook hears; events come in the order the user makes them.
    Role classify(int vk, unsigned scan, bool press);

private:
    bool _made_up_control = false;  // its press came and its release did not
    bool _altgr = false;            // the right Alt went down as AltGr and is not up yet
};

}  // namespace talvoro::win32
