#pragma once
#include <QString>

namespace talvoro {

// A combo as the user sees it: each "+"-separated part capitalised, "ctrl+alt+w" -> "Ctrl+Alt+W".
QString display_combo(const QString& combo);

}  // namespace talvoro
