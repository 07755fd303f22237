#pragma once

namespace talvoro {

class Controller;
class ListeningOverlay;
class TrayApp;

// A test aid, off unless the environment variable TALVORO_ECHO_TOOLTIP is "1". The tray's
// tooltip and the info messages are only ever drawn on screen, so a test that drives the real
// program cannot read them. With the variable set:
// - the tooltip as it stands after start-up and after every change is written as the console
//   line "[tooltip] {text}", with a backslash written as \\ and a line break as \n, so that each
//   tooltip is one line;
// - every info message is written as "[info] {message}", also one that leaves the tooltip as it
//   was (the tooltip shows no message while a model downloads);
// - every balloon's text is written as "[balloon] {text}" when it shows (balloons queue);
// - every text the overlay comes to show as "[overlay] {text}" ("[overlay] " alone once it
//   shows none: hidden, or recording).
void install_tooltip_echo(TrayApp& tray, Controller& controller, ListeningOverlay* overlay);

}  // namespace talvoro
