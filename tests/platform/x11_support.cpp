/*
 * Stands in for the programs around the synthesizer: child processes that hold or read the
 * clipboard, and a window that records what reaches it. A TargetWindow takes the focus in its
 * constructor, then hands its X connection to a thread that turns key events into text and fetches
 * the clipboard on Ctrl+V. The test thread sees the results through a mutex and waits on a
 * condition variable. The free functions that query or change the server open a short connection
 * of their own, so they never touch the window's.
 */
#include "x11_support.h"

#include "x11_grab.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed on to spawned children, so they see the same DISPLAY as the tests.
extern char** environ;

namespace talvoro::test {

// A DISPLAY that is set but empty counts as no display.
bool have_display()
{
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

void hold_display_open()
{
    // Opened on the first call and never closed, so the server keeps at least one client while
    // other connections come and go. A failed open is remembered too: later calls throw again
    // without a new try.
    static Display* held = XOpenDisplay(nullptr);
    if (!held)
        throw std::runtime_error("cannot open the display");
}

std::string run(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose gives the raw wait status, not the exit code: a command that exits with 1 is reported
    // as 256.
    const int status = pclose(p);
    if (status != 0)
        throw std::runtime_error(command + " failed with status " + std::to_string(status));
    return out;
}

Child::Child(const std::vector<std::string>& argv, const std::string& input)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The child must not keep the write end, or it would hold its own stdin open and never read an
    // end of file.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // xclip -quiet reports every request it serves; the tests' output stays readable without.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    std::size_t done = 0;
    // A pipe takes only part of a large text at once, so write blocks until the child reads and
    // may return short. On an error the rest of the input is dropped.
    while (done < input.size()) {
        const ssize_t w = write(fds[1], input.data() + done, input.size() - done);
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
    // Closing the write end is the child's end of file; a program that reads its whole input
    // first, as xclip does, goes on only now.
    close(fds[1]);
}

Child::~Child()
{
    // A pid of 0 or -1 would make kill signal a whole group of processes. waitpid then reaps the
    // child and blocks until it has really ended.
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
    }
}

std::string xclip_paste()
{
    return run("xclip -o -selection clipboard 2>/dev/null");
}

// The caller must keep the returned Child for as long as the text is needed: its destructor ends
// the process that serves the selection.
std::unique_ptr<Child> xclip_copy(const std::string& text)
{
    // -quiet keeps xclip in the foreground, so that its pid is the one that serves the text.
    auto child = std::make_unique<Child>(std::vector<std::string>{"xclip", "-quiet", "-i", "-selection", "clipboard"}, text);
    // The child has started but may not own the selection yet, so the text is read back until it
    // matches. xclip_paste throws while nobody owns the clipboard, which counts as one more miss.
    // The pauses add up to 2 s (200 times 10 ms), plus the time of the reads.
    for (int i = 0; i < 200; ++i) {
        try {
            if (xclip_paste() == text)
                return child;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("xclip did not take the clipboard");
}

// ---- the target window ----

struct TargetWindow::Impl {
    explicit Impl(const TargetOptions& options);
    ~Impl();
    void run();
    void on_key(XKeyEvent& ev);
    void paste(Time time);

    Display* _display = nullptr;
    Window _top = 0;     // the top-level window, with the WM_CLASS when one is given
    Window _window = 0;  // the window that has the focus: _top, or a child filling it
    XIM _im = nullptr;
    XIC _ic = nullptr;
    // An eventfd that the destructor writes to, to get the thread out of poll.
    int _wake = -1;
    std::thread _thread;
    // Guards _text and _events, which the window's thread fills and the test thread copies. The
    // other members are set before the thread starts.
    std::mutex _mutex;
    std::condition_variable _changed;
    std::string _text;
    std::vector<KeyEventRecord> _events;
};

TargetWindow::TargetWindow(const TargetOptions& options) : _impl(std::make_unique<Impl>(options)) {}
TargetWindow::~TargetWindow() = default;

std::string TargetWindow::text()
{
    std::lock_guard lock(_impl->_mutex);
    return _impl->_text;
}

std::vector<KeyEventRecord> TargetWindow::events()
{
    std::lock_guard lock(_impl->_mutex);
    return _impl->_events;
}

// The size is in bytes of UTF-8, not characters: "café" needs 5. When the limit runs out, the text
// so far is returned, so the caller's comparison shows what is missing.
std::string TargetWindow::wait_text_size(std::size_t size, std::chrono::milliseconds limit)
{
    std::unique_lock lock(_impl->_mutex);
    _impl->_changed.wait_for(lock, limit, [&] { return _impl->_text.size() >= size; });
    return _impl->_text;
}

std::vector<KeyEventRecord> TargetWindow::wait_events(std::size_t n, std::chrono::milliseconds limit)
{
    std::unique_lock lock(_impl->_mutex);
    _impl->_changed.wait_for(lock, limit, [&] { return _impl->_events.size() >= n; });
    return _impl->_events;
}

unsigned long TargetWindow::top_window() const
{
    // Needs no lock, as _top does not change once the constructor is done.
    return _impl->_top;
}

std::vector<unsigned long> keyboard_mapping()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        throw std::runtime_error("no display");
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    // One row of keysyms for each keycode: with keycodes 8 to 255 and 7 keysyms each, 248 * 7 =
    // 1736 entries. Two results compare equal only if no key was remapped in between.
    std::vector<unsigned long> out(syms, syms + (max - min + 1) * per);
    XFree(syms);
    XCloseDisplay(d);
    return out;
}

bool caps_lock_on()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        throw std::runtime_error("no display");
    XkbStateRec state{};
    // locked_mods holds the lock itself, not a Caps Lock key that is merely held down. A failed
    // query reads as off.
    const bool on = XkbGetState(d, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    XCloseDisplay(d);
    return on;
}

void focus_follows_pointer(int x, int y)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        throw std::runtime_error("no display");
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    // With PointerRoot the focus is whatever window the pointer is in, so no window is named. The
    // XSync makes the server handle both requests before the caller looks at the focus.
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

FrameFocus::FrameFocus(unsigned long active_client)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        throw std::runtime_error("no display");
    _display = d;
    _frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 400, 10, 100, 100, 0, 0, 0xFFFFFF);
    // The server refuses the focus to a window that is not viewable, so mapping comes first.
    map_raised_and_wait(d, _frame);
    XSetInputFocus(d, _frame, RevertToParent, CurrentTime);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    if (active_client) {
        const unsigned long value = active_client;  // format 32 is passed as longs
        XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    } else {
        XDeleteProperty(d, DefaultRootWindow(d), active);
    }
    XSync(d, False);
}

FrameFocus::~FrameFocus()
{
    auto* d = static_cast<Display*>(_display);
    // The root window outlives this connection, so the property would stay behind and name a
    // client to later tests.
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XDestroyWindow(d, _frame);
    XCloseDisplay(d);
}

TargetWindow::Impl::Impl(const TargetOptions& options)
{
    // Xutf8LookupString needs a UTF-8 locale and an input context; the built-in input method
    // does without a server.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    _display = XOpenDisplay(nullptr);
    if (!_display)
        throw std::runtime_error("target window: no display");
    Display* d = _display;
    _top = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 100, 0, 0, 0xFFFFFF);
    // With both names empty the window gets no WM_CLASS at all, which is a case of its own for
    // paste_chord.
    if (!options.wm_instance.empty() || !options.wm_class.empty()) {
        std::string instance = options.wm_instance, name = options.wm_class;
        XClassHint hint{instance.data(), name.data()};
        XSetClassHint(d, _top, &hint);
    }
    _window = _top;
    // The child fills the top window and has no WM_CLASS, so whoever looks up the class from the
    // focus must climb to the parent.
    if (options.focus_child) {
        _window = XCreateSimpleWindow(d, _top, 0, 0, 300, 100, 0, 0, 0xFFFFFF);
        XMapWindow(d, _window);
    }
    XSelectInput(d, _window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    if (_window != _top)
        XSelectInput(d, _top, StructureNotifyMask);
    XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
    if (!im)
        throw std::runtime_error("target window: no input method");
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, _window,
                       XNFocusWindow, _window, nullptr);
    if (!ic)
        throw std::runtime_error("target window: no input context");
    _im = im;
    _ic = ic;
    XMapRaised(d, _top);
    // The focus can only go to a viewable window, so the constructor waits for the map to happen.
    // The child was mapped earlier and becomes viewable together with _top.
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify && ev.xmap.window == _top)
            break;
    }
    XSetInputFocus(d, _window, RevertToParent, CurrentTime);
    XSync(d, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus != _window)
        throw std::runtime_error("target window: could not take the focus");
    _wake = eventfd(0, EFD_CLOEXEC);
    // Started last: from here on the thread uses the display, the input context and _wake, which
    // must all exist.
    _thread = std::thread([this] { run(); });
}

TargetWindow::Impl::~Impl()
{
    // Makes _wake readable, which ends run(). The join must come before the rest, because the
    // thread uses the display until then; destroying _top takes the child window with it.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(_wake, &one, sizeof one);
    _thread.join();
    close(_wake);
    XDestroyIC(_ic);
    XCloseIM(_im);
    XDestroyWindow(_display, _top);
    XCloseDisplay(_display);
}

void TargetWindow::Impl::run()
{
    Display* d = _display;
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom property = XInternAtom(d, "TARGET_PASTE", False);
    (void)clipboard;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {_wake, POLLIN, 0}};
    for (;;) {
        // Xlib may already have read events from the socket into its own queue, where poll cannot
        // see them, so the queue is emptied before each sleep. XPending also sends requests still
        // waiting in the output buffer.
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            // Events the input method takes for itself must not be handled as keys as well.
            if (XFilterEvent(&ev, None))
                continue;
            if (ev.type == MappingNotify) {
                // Xlib caches the keymap. Without the refresh, a keycode lent to a new character
                // would still be looked up as its old one.
                XRefreshKeyboardMapping(&ev.xmapping);
            } else if (ev.type == KeyPress || ev.type == KeyRelease) {
                // A refused conversion arrives with no property, fails this test and adds no text.
                on_key(ev.xkey);
            } else if (ev.type == SelectionNotify && ev.xselection.property == property) {
                Atom type;
                int format;
                unsigned long count, after;
                unsigned char* data = nullptr;
                // The length counts 4-byte units, so up to 64 MiB are read in one go. True deletes
                // the property once it has been read to its end.
                XGetWindowProperty(d, _window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data);
                std::lock_guard lock(_mutex);
                if (data) {
                    _text.append(reinterpret_cast<const char*>(data), count);
                    XFree(data);
                }
                _changed.notify_all();
            }
        }
        poll(fds, 2, -1);
        if (fds[1].revents & POLLIN)
            return;
    }
}

void TargetWindow::Impl::on_key(XKeyEvent& ev)
{
    char buf[64] = {};
    KeySym sym = NoSymbol;
    Status status = 0;
    int n = 0;
    // Xutf8LookupString is defined for presses only. A release is looked up at index 0, without
    // modifiers, so letting go of Shift+V is recorded as a small v.
    if (ev.type == KeyPress)
        n = Xutf8LookupString(_ic, &ev, buf, sizeof buf - 1, &sym, &status);
    else
        sym = XLookupKeysym(&ev, 0);
    std::lock_guard lock(_mutex);
    // The state is the one just before the event: the press of Control itself does not carry
    // ControlMask, but a V pressed after it does.
    _events.push_back({ev.type == KeyPress, sym, ev.state});
    if (ev.type == KeyPress) {
        if ((ev.state & ControlMask) && (sym == XK_v || sym == XK_V)) {
            // A chord with Control or Alt is recorded as an event but adds no text.
            paste(ev.time);
        } else if (!(ev.state & (ControlMask | Mod1Mask)) && (status == XLookupChars || status == XLookupBoth)) {
            std::string s(buf, static_cast<std::size_t>(n));
            // The Return key yields a carriage return, while the tests compare with newlines.
            for (char& c : s)
                if (c == '\r')
                    c = '\n';
            _text += s;
        }
    }
    _changed.notify_all();
}

// Only asks for the text: the owner's answer comes later as a SelectionNotify, which run() picks
// up on this same thread. It runs with _mutex held by on_key, so it must not lock it again.
void TargetWindow::Impl::paste(Time time)
{
    Display* d = _display;
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
                      XInternAtom(d, "TARGET_PASTE", False), _window, time);
    XFlush(d);
}

}  // namespace talvoro::test
