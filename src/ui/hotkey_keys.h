#pragma once
// The hotkey editor's keys in the names the keyboard listener gives them, both ways: whatever
// key the editor records is stored as the combo that the listener's key then completes.
#include <QKeyCombination>
#include <QString>

namespace talvoro {

// "ctrl+alt+delete" for Ctrl+Alt+Del; empty when the key has no name the listener gives.
QString combo_of_keys(QKeyCombination keys);
// The editor's keys for a stored combo; Qt's own names are understood too.
QKeyCombination keys_of_combo(const QString& combo);

}  // namespace talvoro
