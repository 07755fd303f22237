#include "x11_selection.h"

#include "x11_display.h"

#include <X11/Xatom.h>

#include <vector>

namespace talvoro::x11 {

std::size_t max_property_bytes(Display* d)
{
    const long max_request = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    return static_cast<std::size_t>(max_request) * 4 - 1024;
}

Atom answer_property(const XSelectionRequestEvent& req)
{
    return req.property != None ? req.property : req.target;
}

Atom put_from_contents(Display* d, const XSelectionRequestEvent& req, const ClipboardContents& contents,
                       std::size_t max_bytes)
{
    const Atom property = answer_property(req);
    ErrorTrap trap;  // the requestor's window may be gone by now
    if (req.target == XInternAtom(d, "TARGETS", False)) {
        std::vector<Atom> offered{req.target};
        for (const ClipboardFormat& f : contents)
            offered.push_back(XInternAtom(d, f.name.c_str(), False));
        XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
        return trap.sync(d) == 0 ? property : None;
    }
    for (const ClipboardFormat& f : contents) {
        if (XInternAtom(d, f.name.c_str(), False) != req.target || f.data.size() > max_bytes)
            continue;
        const int unit_bytes = f.unit == 32 ? static_cast<int>(sizeof(long)) : f.unit / 8;
        XChangeProperty(d, req.requestor, property, XInternAtom(d, f.type.c_str(), False), f.unit, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(f.data.data()),
                        static_cast<int>(f.data.size()) / unit_bytes);
        return trap.sync(d) == 0 ? property : None;
    }
    return None;
}

void send_selection_answer(Display* d, const XSelectionRequestEvent& req, Atom property)
{
    XEvent ev{};
    XSelectionEvent& reply = ev.xselection;
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = property;
    ErrorTrap trap;
    XSendEvent(d, req.requestor, False, NoEventMask, &ev);
    trap.sync(d);
}

}  // namespace talvoro::x11
