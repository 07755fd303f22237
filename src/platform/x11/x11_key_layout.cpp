// The active keyboard layout asked through XKB: which symbol a key gives with the modifiers held,
// and whether Ctrl, Alt or Win chose another symbol than the key gives without them (a level of
// the key) or are left to the program (a command such as Ctrl+W).
#include "x11_key_layout.h"

#include "keysym_map.h"
#include "utf8.h"
#include "x11_display.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <memory>

namespace talvoro::x11 {
namespace {

struct KeyboardFree {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

class X11KeyLayout : public KeyLayout {
public:
    std::string character_for(const std::vector<Modifier>& modifiers, const std::string& key) override
    {
        const std::u32string points = decode_utf8(key);
        if (points.size() != 1)
            return {};
        DisplayPtr display = open_display("keyboard layout");
        Display* d = display.get();
        const KeyCode code = XKeysymToKeycode(d, keysym_for_code_point(points[0]));
        const std::unique_ptr<XkbDescRec, KeyboardFree> xkb(XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd));
        XkbStateRec state{};
        if (!code || !xkb || XkbGetState(d, XkbUseCoreKbd, &state) != Success)
            return {};
        unsigned shift = holds(modifiers, Modifier::Shift) ? ShiftMask : 0;
        // A character on the key's Shift level (the @ of the 2 key) is typed with Shift.
        if (XkbKeycodeToKeysym(d, code, state.group, 0) != keysym_for_code_point(points[0]))
            shift = ShiftMask;
        unsigned command = 0;
        if (holds(modifiers, Modifier::Ctrl))
            command |= ControlMask;
        if (holds(modifiers, Modifier::Alt))
            command |= modifier_bit(d, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R});
        if (holds(modifiers, Modifier::Cmd))
            command |= modifier_bit(d, {XK_Super_L, XK_Super_R});
        const auto translate = [&](unsigned mods) {
            unsigned consumed = 0;
            KeySym sym = NoSymbol;
            return XkbTranslateKeyCode(xkb.get(), code, XkbBuildCoreState(mods, state.group), &consumed, &sym) ? sym
                                                                                                          : NoSymbol;
        };
        const KeySym sym = translate(shift | command);
        // Ctrl, Alt or Win that choose no other symbol than the key's own are the program's to read.
        if (sym == NoSymbol || (command && sym == translate(shift)))
            return {};
        return keysym_text(sym);
    }
};

}  // namespace

std::shared_ptr<KeyLayout> make_key_layout()
{
    return std::make_shared<X11KeyLayout>();
}

}  // namespace talvoro::x11
