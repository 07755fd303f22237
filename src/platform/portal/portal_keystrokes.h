#pragma once
// Keystrokes through the desktop portal's RemoteDesktop interface, for Wayland desktops whose
// compositor lets no client send keys of its own (GNOME, KDE Plasma).
#include "keystroke_synthesizer.h"

#include <QString>
#include <memory>

namespace talvoro::portal {

// A synthesizer that asks the portal for a keyboard the first time it is used, and keeps the
// desktop's restore token in `token_file` so that the user is not asked again at the next start.
// A refusal, or a session the desktop has closed, makes every later call throw: delivery then
// leaves the text on the clipboard. Nothing is asked before the first keystroke.
std::shared_ptr<KeystrokeSynthesizer> make_portal_keystrokes(const QString& token_file);

// The same, its token kept in the settings folder; none when no portal offers the interface.
std::shared_ptr<KeystrokeSynthesizer> make_portal_keystrokes_if_offered();

}  // namespace talvoro::portal
