#pragma once
// Windows whose rows scroll when the screen is too small for them: the rows sit in a frameless
// scroll area, and the window opens as tall as they need, as far as the screen allows.
class QScrollArea;
class QWidget;

namespace talvoro {

// A scroll area around `content` that scrolls vertically only and lets the content grow with
// what it shows (a long wrapped text makes it taller, never cut).
QScrollArea* scroll_area_for(QWidget* content);

// Sizes `window` for its scrolled `content` plus `below` pixels of fixed rows under the scroll
// area: wide enough that the scroll bar hides no control, as tall as the content needs at that
// width, and no taller than the screen under the pointer leaves room for.
void fit_to_screen(QWidget& window, const QWidget& content, const QScrollArea& scroll, int below);

}  // namespace talvoro
