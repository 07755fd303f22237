#pragma once
// What the active keyboard layout types. A hotkey made of a chord that the layout turns into a
// character (Ctrl+Alt+W is | on a Czech keyboard under Windows) takes that character away.
#include "key_identity.h"

#include <algorithm>
#include <string>
#include <vector>

namespace talvoro {

inline bool holds(const std::vector<Modifier>& modifiers, Modifier m)
{
    return std::find(modifiers.begin(), modifiers.end(), m) != modifiers.end();
}

class KeyLayout {
public:
    virtual ~KeyLayout() = default;
    // The character, in UTF-8, that the active layout types for the key that types `key` (one
    // character, "w" or "@") with `modifiers` held (generic Ctrl, Alt, Shift, Cmd); "" when it
    // types none: the layout has no such key, or Ctrl, Alt or Cmd make the chord a command.
    virtual std::string character_for(const std::vector<Modifier>& modifiers, const std::string& key) = 0;
};

}  // namespace talvoro
