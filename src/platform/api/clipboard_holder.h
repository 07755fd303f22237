#pragma once
// Where the clipboard is served by whoever copied (X11), what we put back there would end with
// the program. With no clipboard keeper on the desktop to take it, the program starts itself
// again as a small holder that serves it until another program copies something.
namespace talvoro {

// The argument that starts the program as that holder (it reads what to serve from its
// standard input).
inline constexpr const char* CLIPBOARD_HOLDER_FLAG = "--hold-clipboard";

// The holder's whole life; returns its exit code: 0 once another program took the clipboard,
// 1 when it had nothing to serve or could not take the clipboard (always where the system keeps
// the clipboard itself).
int run_clipboard_holder();

}  // namespace talvoro
