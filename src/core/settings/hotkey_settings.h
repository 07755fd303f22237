#pragma once
// The hotkey settings as they are loaded: a combo that would take a key from the user's typing,
// or a history combo that is the dictation combo, is not used; its default stands in for it.
#include "json_text.h"

#include <QString>
#include <vector>

namespace talvoro {

// Replaces, in the settings map `data`, the hotkeys that cannot be used by their defaults (the
// history hotkey by none when its default is the dictation combo) and returns one line for the
// user about each.
std::vector<QString> refuse_unusable_hotkeys(Json& data);

}  // namespace talvoro
