#pragma once
// Serving a selection we own: the clipboard thread and the holder that outlives the program
// answer requests the same way.
#include "clipboard_text.h"

#include <X11/Xlib.h>

#include <cstddef>

namespace talvoro::x11 {

// The largest property one request can set on this server (the bigger ones would need the
// incremental protocol, which we do not serve).
std::size_t max_property_bytes(Display* d);

// The property the answer to `req` goes into: clients before ICCCM 2 name none, and the target
// then doubles as one.
Atom answer_property(const XSelectionRequestEvent& req);

// Puts the data of `req`'s target from `contents` on the requestor (TARGETS lists the formats);
// returns the property it set, or None for a format it lacks or one larger than `max_bytes`.
Atom put_from_contents(Display* d, const XSelectionRequestEvent& req, const ClipboardContents& contents,
                       std::size_t max_bytes);

// Tells the requestor that the answer is in `property` (None: refused), and waits for the server
// to take it; the requestor's window may be gone by now, which is no failure of ours.
void send_selection_answer(Display* d, const XSelectionRequestEvent& req, Atom property);

}  // namespace talvoro::x11
