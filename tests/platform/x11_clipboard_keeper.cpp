// The X11 tests' clipboard keeper: it owns CLIPBOARD_MANAGER and, asked to save the clipboard,
// fetches its text and takes the clipboard over with it.
#include "x11_support.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace talvoro::test {

namespace {

// Answers a selection request: `property` holds the answer, or None for a refusal.
void answer_selection_request(Display* d, const XSelectionRequestEvent& req, Atom property)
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
    // With an empty event mask the server sends this to the client that created the requestor
    // window, whatever events that client has selected.
    XSendEvent(d, req.requestor, False, NoEventMask, &ev);
    XFlush(d);
}

}  // namespace

// The constructor uses the connection before the thread starts and the destructor after it has
// ended; in between it belongs to run(). `_mutex` guards `_text` and `_saves`, which saves() reads
// from the caller's thread.
struct ClipboardKeeper::Impl {
    Impl();
    ~Impl();
    void run();
    void save(const XSelectionRequestEvent& req);
    void serve(const XSelectionRequestEvent& req);

    Display* _display = nullptr;
    Window _window = 0;
    Atom _clipboard = 0, _keeper = 0, _save_targets = 0, _utf8 = 0, _targets = 0, _property = 0;
    int _wake = -1;
    std::thread _thread;
    std::mutex _mutex;
    int _saves = 0;
    std::string _text;  // what it holds once it has taken the clipboard over
};

ClipboardKeeper::ClipboardKeeper() : _impl(std::make_unique<Impl>()) {}
ClipboardKeeper::~ClipboardKeeper() = default;

int ClipboardKeeper::saves()
{
    std::lock_guard lock(_impl->_mutex);
    return _impl->_saves;
}

ClipboardKeeper::Impl::Impl()
{
    _display = XOpenDisplay(nullptr);
    if (!_display)
        throw std::runtime_error("clipboard keeper: no display");
    Display* d = _display;
    _window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    _clipboard = XInternAtom(d, "CLIPBOARD", False);
    _keeper = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    _save_targets = XInternAtom(d, "SAVE_TARGETS", False);
    _utf8 = XInternAtom(d, "UTF8_STRING", False);
    _targets = XInternAtom(d, "TARGETS", False);
    _property = XInternAtom(d, "KEEPER_FETCH", False);
    XSetSelectionOwner(d, _keeper, _window, CurrentTime);
    if (XGetSelectionOwner(d, _keeper) != _window)
        throw std::runtime_error("clipboard keeper: CLIPBOARD_MANAGER is taken");
    XSync(d, False);
    // Made before the thread, because run() copies the descriptor into its poll set once, at its
    // start.
    _wake = eventfd(0, EFD_CLOEXEC);
    _thread = std::thread([this] { run(); });
}

ClipboardKeeper::Impl::~Impl()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(_wake, &one, sizeof one);
    // Joined before the display is closed, since the thread may still be using it. A save that is
    // waiting for the text does not look at `_wake` and delays this.
    _thread.join();
    close(_wake);
    XDestroyWindow(_display, _window);
    XCloseDisplay(_display);
}

void ClipboardKeeper::Impl::run()
{
    Display* d = _display;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {_wake, POLLIN, 0}};
    for (;;) {
        // Xlib may already have read events from the socket into its own queue; poll would not see
        // those and could sleep on them, so the queue is emptied first.
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != SelectionRequest)
                continue;
            if (ev.xselectionrequest.selection == _keeper && ev.xselectionrequest.target == _save_targets)
                save(ev.xselectionrequest);
            else
                serve(ev.xselectionrequest);
        }
        poll(fds, 2, -1);
        if (fds[1].revents & POLLIN)
            return;
    }
}

// The text is fetched before the clipboard is taken, as afterwards the keeper would be asking
// itself. The requestor is answered last, so that on a yes the text is already held here.
void ClipboardKeeper::Impl::save(const XSelectionRequestEvent& req)
{
    Display* d = _display;
    XConvertSelection(d, _clipboard, _utf8, _property, _window, req.time);
    XFlush(d);
    bool fetched = false;
    // At most 200 tries 10 ms apart, about 2 s, so an owner that does not reply ends in a refusal.
    for (int i = 0; i < 200 && !fetched; ++i) {
        XEvent ev;
        // Takes just the reply out of the queue; requests that arrive meanwhile stay there for
        // run().
        if (XCheckTypedWindowEvent(d, _window, SelectionNotify, &ev)) {
            if (ev.xselection.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                // The length counts 32-bit units, so 1 << 24 allows 64 MiB; True deletes the
                // property once it has been read to its end.
                XGetWindowProperty(d, _window, _property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data);
                if (data) {
                    std::lock_guard lock(_mutex);
                    _text.assign(reinterpret_cast<const char*>(data), count);
                    XFree(data);
                    fetched = true;
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Atom answer = None;
    if (fetched) {
        XSetSelectionOwner(d, _clipboard, _window, CurrentTime);
        if (XGetSelectionOwner(d, _clipboard) == _window) {
            answer = req.property;
            // Counted before the reply goes out, so a client that has its answer finds the new
            // count.
            std::lock_guard lock(_mutex);
            ++_saves;
        }
    }
    answer_selection_request(d, req, answer);
}

// Whatever is not a TARGETS or UTF8_STRING request for the clipboard is refused with None. The
// data is written before the reply, which tells the requestor to read it.
void ClipboardKeeper::Impl::serve(const XSelectionRequestEvent& req)
{
    Display* d = _display;
    Atom answer = None;
    if (req.selection == _clipboard && req.property != None) {
        std::lock_guard lock(_mutex);
        if (req.target == _targets) {
            const Atom offered[] = {_targets, _utf8};
            // Format 32 takes an array of C longs, which Atom matches, even where a long has 64
            // bits.
            XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            answer = req.property;
        } else if (req.target == _utf8) {
            XChangeProperty(d, req.requestor, req.property, _utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(_text.data()), static_cast<int>(_text.size()));
            answer = req.property;
        }
    }
    answer_selection_request(d, req, answer);
}

}  // namespace talvoro::test
