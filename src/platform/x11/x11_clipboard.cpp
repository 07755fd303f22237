// An X selection is not stored by the server: its owner hands the text to each program that asks.
// So the clipboard thread keeps serving requests for as long as we own the selection, also while
// it waits for an answer to a read of its own (reading our own selection goes through the server
// and back, which is what confirms that we really own it).
#include "x11_clipboard.h"

#include "utf8.h"
#include "x11_clipboard_holder.h"
#include "x11_display.h"
#include "x11_selection.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace talvoro::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// How long a program that owns the clipboard may take to answer one request of ours.
constexpr auto OWNER_ANSWER_TIMEOUT = std::chrono::milliseconds(1000);
// How long a large text sent in pieces may take as a whole.
constexpr auto INCREMENTAL_TIMEOUT = std::chrono::milliseconds(5000);
// How long the desktop's clipboard keeper may take to save our text when we end.
constexpr auto KEEPER_TIMEOUT = std::chrono::milliseconds(2000);
// How long a caller waits for the clipboard thread; longer than any read can take.
constexpr auto CALL_TIMEOUT = std::chrono::milliseconds(10000);

class X11Clipboard : public ClipboardText {
public:
    ~X11Clipboard() override
    {
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
        }
        _wake_thread();
        if (_thread.joinable())
            _thread.join();
        if (_wake >= 0)
            close(_wake);
    }

    std::string read() override
    {
        return _call<std::string>([this] { return _do_read(); });
    }

    void write(const std::string& utf8) override
    {
        _call<bool>([this, utf8] {
            _do_write(utf8);
            return true;
        });
    }

    std::optional<ClipboardContents> read_all(std::size_t limit_bytes) override
    {
        return _call<std::optional<ClipboardContents>>([this, limit_bytes] { return _do_read_all(limit_bytes); });
    }

    void write_all(const ClipboardContents& contents) override
    {
        if (contents.empty()) {
            write({});
            return;
        }
        _call<bool>([this, contents] {
            _do_write_all(contents);
            return true;
        });
    }

    void keep_after_exit() override
    {
        try {
            {
                std::lock_guard lock(_mutex);
                if (!_thread.joinable())
                    return;  // never written, nothing of ours to keep
            }
            if (_call<bool>([this] { return _do_hand_over(); }))
                return;
            // No keeper took it: a holder of our own serves it once we are gone.
            const auto held = _call<std::optional<ClipboardContents>>([this] { return _do_held_contents(); });
            if (held && !held->empty())
                start_clipboard_holder(*held);
        } catch (const std::exception&) {
            // No answer from the clipboard thread: what we hold goes with us.
        }
    }

private:
    // ---- callers' side ----

    template <class R>
    R _call(std::function<R()> body)
    {
        auto promise = std::make_shared<std::promise<R>>();
        std::future<R> result = promise->get_future();
        {
            std::lock_guard lock(_mutex);
            _start_locked();
            _tasks.emplace_back([promise, body = std::move(body)] {
                try {
                    promise->set_value(body());
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        }
        _wake_thread();
        if (result.wait_for(CALL_TIMEOUT) != std::future_status::ready)
            throw std::runtime_error("the clipboard did not answer in time");
        return result.get();
    }

    void _start_locked()
    {
        if (_thread.joinable())
            return;
        DisplayPtr display = open_display("clipboard");
        Display* d = display.get();
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            throw std::runtime_error("clipboard: cannot create its wake-up descriptor");
        _window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, _window, PropertyChangeMask);
        _clipboard = XInternAtom(d, "CLIPBOARD", False);
        _utf8 = XInternAtom(d, "UTF8_STRING", False);
        _targets = XInternAtom(d, "TARGETS", False);
        _text = XInternAtom(d, "TEXT", False);
        _text_plain = XInternAtom(d, "text/plain;charset=utf-8", False);
        _incr = XInternAtom(d, "INCR", False);
        _secret_hint = XInternAtom(d, "x-kde-passwordManagerHint", False);
        _property = XInternAtom(d, "TALVORO_CLIPBOARD", False);
        _max_bytes = max_property_bytes(d);
        XSync(d, False);
        _wake = wake;
        _display = std::move(display);
        _thread = std::thread([this] { _run(); });
    }

    void _wake_thread()
    {
        if (_wake < 0)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(_wake, &one, sizeof one);
    }

    // ---- the clipboard thread ----

    void _run()
    {
        pthread_setname_np(pthread_self(), "clipboard");
        Display* d = _display.get();
        for (;;) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                _dispatch(ev);
            }
            std::deque<std::function<void()>> tasks;
            {
                std::lock_guard lock(_mutex);
                if (_stopping)
                    return;
                tasks.swap(_tasks);
            }
            for (auto& task : tasks)
                task();
            if (!tasks.empty())
                continue;  // a task may have left events in the queue
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {_wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(_wake, &count, sizeof count);
            }
            if (fds[0].revents & (POLLERR | POLLHUP))
                return;  // the X server went away; callers then time out
        }
    }

    void _dispatch(XEvent& ev)
    {
        if (ev.type == SelectionRequest)
            _serve(ev.xselectionrequest);
        else if (ev.type == SelectionClear && ev.xselectionclear.selection == _clipboard) {
            _owned.reset();  // another program copied something
            _owned_all.reset();
        }
        else if (ev.type == MappingNotify)
            XRefreshKeyboardMapping(&ev.xmapping);
    }

    // Waits for an event that `match` accepts, serving every other event meanwhile.
    bool _wait_for(const std::function<bool(const XEvent&)>& match, XEvent& out, Clock::time_point deadline)
    {
        Display* d = _display.get();
        for (;;) {
            while (XPending(d) > 0) {
                XNextEvent(d, &out);
                if (match(out))
                    return true;
                _dispatch(out);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    void _serve(const XSelectionRequestEvent& req)
    {
        Display* d = _display.get();
        Atom answer = None;
        if (req.selection == _clipboard && req.owner == _window && _owned_all)
            answer = put_from_contents(d, req, *_owned_all, _max_bytes);
        else if (req.selection == _clipboard && req.owner == _window && _owned)
            answer = _put_text(req, *_owned);
        send_selection_answer(d, req, answer);
    }

    // The answer from a text of ours, in the text formats and with the mark for clipboard managers.
    Atom _put_text(const XSelectionRequestEvent& req, const std::string& text)
    {
        Display* d = _display.get();
        const Atom property = answer_property(req);
        ErrorTrap trap;  // the requestor's window may be gone by now
        Atom answer = None;
        if (req.target == _targets) {
            const Atom offered[] = {_targets, _utf8, _text_plain, _text, XA_STRING, _secret_hint};
            XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 6);
            answer = property;
        } else if (req.target == _secret_hint) {
            // A dictation is on the clipboard only to be pasted: clipboard managers that honour
            // this mark keep it out of their history.
            static constexpr char SECRET[] = "secret";
            XChangeProperty(d, req.requestor, property, _secret_hint, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(SECRET), sizeof SECRET - 1);
            answer = property;
        } else if ((req.target == _utf8 || req.target == _text || req.target == _text_plain) &&
                   text.size() <= _max_bytes) {
            const Atom type = req.target == _text_plain ? _text_plain : _utf8;
            XChangeProperty(d, req.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            answer = property;
        } else if (req.target == XA_STRING && text.size() <= _max_bytes) {
            if (const auto latin1 = utf8_to_latin1(text)) {
                XChangeProperty(d, req.requestor, property, XA_STRING, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(latin1->data()),
                                static_cast<int>(latin1->size()));
                answer = property;
            }
        }
        return trap.sync(d) == 0 ? answer : None;
    }

    void _do_write(const std::string& text)
    {
        Display* d = _display.get();
        XSetSelectionOwner(d, _clipboard, _window, CurrentTime);
        if (XGetSelectionOwner(d, _clipboard) != _window)
            throw std::runtime_error("the clipboard could not be taken over");
        _owned = text;
        _owned_all.reset();
    }

    void _do_write_all(const ClipboardContents& contents)
    {
        _do_write({});
        _owned.reset();
        _owned_all = contents;
    }

    // Asks the owner for `target` into our property; false when it refuses.
    bool _convert(Atom target)
    {
        Display* d = _display.get();
        XConvertSelection(d, _clipboard, target, _property, _window, CurrentTime);
        XFlush(d);
        XEvent ev;
        const bool answered = _wait_for(
            // The target too: a slow owner's late answer to an earlier request is not this one's.
            [this, target](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == _window &&
                       e.xselection.selection == _clipboard && e.xselection.target == target;
            },
            ev, Clock::now() + OWNER_ANSWER_TIMEOUT);
        if (!answered)
            throw std::runtime_error("the program that owns the clipboard did not answer");
        return ev.xselection.property != None;
    }

    // Every target the owner offers, each with its data as it came; none past `limit` bytes.
    std::optional<ClipboardContents> _do_read_all(std::size_t limit)
    {
        Display* d = _display.get();
        if (XGetSelectionOwner(d, _clipboard) == None)
            return ClipboardContents{};
        if (!_convert(_targets))
            return ClipboardContents{{CLIPBOARD_TEXT_FORMAT, "UTF8_STRING", 8, _do_read()}};
        Atom type = None;
        int unit = 8;
        const std::string list = _take_property(type, &unit);
        std::vector<Atom> targets(list.size() / sizeof(Atom));
        std::memcpy(targets.data(), list.data(), targets.size() * sizeof(Atom));
        // Requests, not data: asking for these would do something rather than read something.
        const std::vector<std::string> not_data = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                                   "INSERT_SELECTION", "INSERT_PROPERTY"};
        ClipboardContents out;
        std::size_t total = 0;
        for (Atom target : targets) {
            char* name = XGetAtomName(d, target);
            if (!name)
                continue;
            const std::string target_name = name;
            XFree(name);
            if (std::find(not_data.begin(), not_data.end(), target_name) != not_data.end())
                continue;
            if (!_convert(target))
                continue;
            ClipboardFormat f;
            f.name = target_name;
            Atom data_type = None;
            f.data = _read_raw(data_type, f.unit);
            if (char* tname = data_type != None ? XGetAtomName(d, data_type) : nullptr) {
                f.type = tname;
                XFree(tname);
            }
            total += f.data.size();
            if (total > limit)
                return std::nullopt;
            out.push_back(std::move(f));
        }
        return out;
    }

    // The desktop's clipboard keeper (the owner of CLIPBOARD_MANAGER) is asked to save the
    // clipboard; it fetches what we hold from us (a text of ours, or the formats a restore put
    // back), which the wait serves, and answers when done.
    bool _do_hand_over()
    {
        Display* d = _display.get();
        if ((!_owned && !_owned_all) || XGetSelectionOwner(d, _clipboard) != _window)
            return false;
        const Atom keeper = XInternAtom(d, "CLIPBOARD_MANAGER", False);
        if (XGetSelectionOwner(d, keeper) == None)
            return false;
        // The targets to save, named in the request's property; the keeper then asks for them.
        const Atom save = XInternAtom(d, "TALVORO_SAVE_TARGETS", False);
        const Atom saved[] = {_utf8, XA_STRING};
        XChangeProperty(d, _window, save, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(saved), 2);
        XConvertSelection(d, keeper, XInternAtom(d, "SAVE_TARGETS", False), save, _window, CurrentTime);
        XFlush(d);
        XEvent ev;
        return _wait_for(
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == _window &&
                       e.xselection.selection == keeper;
            },
            ev, Clock::now() + KEEPER_TIMEOUT);
    }

    // What we serve as the clipboard's owner, every format of it; none when we own nothing.
    std::optional<ClipboardContents> _do_held_contents()
    {
        Display* d = _display.get();
        if (XGetSelectionOwner(d, _clipboard) != _window)
            return std::nullopt;
        if (_owned_all)
            return _owned_all;
        if (!_owned)
            return std::nullopt;
        ClipboardContents out;
        for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"})
            out.push_back({name, std::strcmp(name, "TEXT") == 0 ? "UTF8_STRING" : name, 8, *_owned});
        if (const auto latin1 = utf8_to_latin1(*_owned))
            out.push_back({"STRING", "STRING", 8, *latin1});
        return out;
    }

    std::string _do_read()
    {
        Display* d = _display.get();
        if (XGetSelectionOwner(d, _clipboard) == None)
            return {};  // nobody holds anything
        for (Atom target : {_utf8, static_cast<Atom>(XA_STRING)}) {
            if (!_convert(target))
                continue;  // this type refused; try the next
            Atom type = None;
            int unit = 8;
            std::string data = _read_raw(type, unit);
            // An answer in another type (an image for a text request) is no text.
            if (type == _utf8 || type == _text_plain || (target == _utf8 && type == _text))
                return data;
            if (type == XA_STRING)
                return latin1_to_utf8(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        }
        return {};  // the clipboard holds no text
    }

    // Reads (and deletes) our property as it came, following the incremental protocol for large
    // contents; `type` and `unit` are those of the data.
    std::string _read_raw(Atom& type, int& unit)
    {
        Display* d = _display.get();
        std::string data = _take_property(type, &unit);
        if (type != _incr)
            return data;
        // The owner now sends the data in pieces, each announced by a new value of the property;
        // an empty piece ends it.
        std::string whole;
        const auto give_up = Clock::now() + INCREMENTAL_TIMEOUT;
        for (;;) {
            XEvent ev;
            const bool arrived = _wait_for(
                [this](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == _window &&
                           e.xproperty.atom == _property && e.xproperty.state == PropertyNewValue;
                },
                ev, std::min(give_up, Clock::now() + OWNER_ANSWER_TIMEOUT));
            if (!arrived)
                throw std::runtime_error("the program that owns the clipboard stopped sending");
            const std::string piece = _take_property(type, &unit);
            if (piece.empty())
                break;
            whole += piece;
        }
        XFlush(d);
        return whole;
    }

    std::string _take_property(Atom& type, int* unit = nullptr)
    {
        Display* d = _display.get();
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(d, _window, _property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &bytes) != Success)
            throw std::runtime_error("the clipboard's text could not be read");
        std::string out;
        if (bytes) {
            // Xlib hands 32-bit data as longs.
            const unsigned long unit_bytes = format == 32 ? sizeof(long) : static_cast<unsigned long>(format / 8);
            out.assign(reinterpret_cast<const char*>(bytes), count * unit_bytes);
            XFree(bytes);
        }
        if (unit)
            *unit = format ? format : 8;
        return out;
    }

    std::mutex _mutex;
    std::deque<std::function<void()>> _tasks;
    bool _stopping = false;
    std::atomic<int> _wake{-1};
    std::thread _thread;

    // Used on the clipboard thread only (and set up before it starts).
    DisplayPtr _display;
    Window _window = None;
    Atom _clipboard = None, _utf8 = None, _targets = None, _text = None, _text_plain = None, _incr = None,
         _property = None, _secret_hint = None;
    std::size_t _max_bytes = 0;
    std::optional<std::string> _owned;
    std::optional<ClipboardContents> _owned_all;  // what write_all put back, instead of a text
};

}  // namespace

std::shared_ptr<ClipboardText> make_clipboard()
{
    return std::make_shared<X11Clipboard>();
}

}  // namespace talvoro::x11
