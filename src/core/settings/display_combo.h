#pragma once
// Combos in the names users know from their keyboards and from other programs, the same in every
// window: "ctrl+alt+comma" is Ctrl+Alt+, and "win+page_up" is Win+PageUp.
#include <QString>

namespace talvoro {

// One key token as the user knows the key: "page_up" -> "PageUp", "comma" -> ",", "w" -> "W".
QString display_token(const QString& token);

// A combo as the user sees it: the Windows key first, then Ctrl, Alt and Shift, then the key;
// "ctrl+alt+w" -> "Ctrl+Alt+W".
QString display_combo(const QString& combo);

}  // namespace talvoro
