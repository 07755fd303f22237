#pragma once
// For the tests' own X clients (a clipboard keeper, a slow clipboard owner): a connection and a
// thread of their own, and the answer to a selection request.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace talvoro::test {

// Answers `req`: `property` holds the answer, or None for a refusal.
inline void answer_selection_request(Display* d, const XSelectionRequestEvent& req, Atom property)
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
    XSendEvent(d, req.requestor, False, NoEventMask, &ev);
    XFlush(d);
}

// Answers a request for the CLIPBOARD's TARGETS or UTF8_STRING with `text`, the text after
// `delay`; refuses the rest.
inline void serve_clipboard_text(Display* d, const XSelectionRequestEvent& req, const std::string& text,
                                 std::chrono::milliseconds delay = {})
{
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom answer = None;
    if (req.selection == clipboard && req.property != None) {
        if (req.target == targets) {
            const Atom offered[] = {targets, utf8};
            XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
            answer = req.property;
        } else if (req.target == utf8) {
            std::this_thread::sleep_for(delay);
            XChangeProperty(d, req.requestor, req.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            answer = req.property;
        }
    }
    answer_selection_request(d, req, answer);
}

// A connection to the display with a 1x1 window of its own; once started, a thread hands each
// event of the connection to a handler until stop().
class TestClient {
public:
    explicit TestClient(const std::string& who)
    {
        _display = XOpenDisplay(nullptr);
        if (!_display)
            throw std::runtime_error(who + ": no display");
        window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 1, 1, 0, 0, 0);
    }
    ~TestClient()
    {
        stop();
        XDestroyWindow(_display, window);
        XCloseDisplay(_display);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    Display* display() const { return _display; }
    Atom atom(const char* name) const { return XInternAtom(_display, name, False); }

    void start(std::function<void(XEvent&)> on_event)
    {
        XSync(_display, False);
        _wake = eventfd(0, EFD_CLOEXEC);
        _thread = std::thread([this, on_event = std::move(on_event)] {
            pollfd fds[2] = {{ConnectionNumber(_display), POLLIN, 0}, {_wake, POLLIN, 0}};
            for (;;) {
                while (XPending(_display) > 0) {
                    XEvent ev;
                    XNextEvent(_display, &ev);
                    on_event(ev);
                }
                poll(fds, 2, -1);
                if (fds[1].revents & POLLIN)
                    return;
            }
        });
    }
    void stop()
    {
        if (!_thread.joinable())
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(_wake, &one, sizeof one);
        _thread.join();
        close(_wake);
    }

    Window window = 0;

private:
    Display* _display = nullptr;
    int _wake = -1;
    std::thread _thread;
};

}  // namespace talvoro::test
