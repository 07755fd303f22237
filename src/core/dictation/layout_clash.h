#pragma once
// Whether a hotkey's chord is one of the keyboard layout's characters: on a Czech keyboard under
// Windows, Ctrl+Alt+W types |, and a hotkey on that chord takes the character when it is typed
// with Ctrl and Alt instead of AltGr.
#include "key_layout.h"

#include <QString>

namespace talvoro {

// "" when the layout types nothing with `combo`; else a line for the user that names the
// character and another combo with the same modifiers that types nothing, is no hotkey
// already (`other_combo`) and may be a hotkey. Never throws: a layout that cannot be asked
// types nothing.
QString layout_clash(const QString& combo, KeyLayout& layout, const QString& other_combo);

}  // namespace talvoro
