// The X11 tests' clipboard keeper: it owns CLIPBOARD_MANAGER and, asked to save the clipboard,
// fetches its text and takes the clipboard over with it.
#include "x11_support.h"
// After the test headers: the X headers' macros would break them.
#include "x11_test_client.h"

#include <X11/Xatom.h>

namespace talvoro::test {

struct ClipboardKeeper::Impl {
    Impl();
    ~Impl();
    void on_event(XEvent& ev);
    void save(const XSelectionRequestEvent& req);
    void serve(const XSelectionRequestEvent& req);

    TestClient _client{"clipboard keeper"};
    Display* _display = _client.display();
    Window _window = _client.window;
    Atom _clipboard = 0, _keeper = 0, _save_targets = 0, _utf8 = 0, _property = 0;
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
    Display* d = _display;
    _clipboard = _client.atom("CLIPBOARD");
    _keeper = _client.atom("CLIPBOARD_MANAGER");
    _save_targets = _client.atom("SAVE_TARGETS");
    _utf8 = _client.atom("UTF8_STRING");
    _property = _client.atom("KEEPER_FETCH");
    XSetSelectionOwner(d, _keeper, _window, CurrentTime);
    if (XGetSelectionOwner(d, _keeper) != _window)
        throw std::runtime_error("clipboard keeper: CLIPBOARD_MANAGER is taken");
    _client.start([this](XEvent& ev) { on_event(ev); });
}

ClipboardKeeper::Impl::~Impl()
{
    _client.stop();
}

void ClipboardKeeper::Impl::on_event(XEvent& ev)
{
    if (ev.type != SelectionRequest)
        return;
    if (ev.xselectionrequest.selection == _keeper && ev.xselectionrequest.target == _save_targets)
        save(ev.xselectionrequest);
    else
        serve(ev.xselectionrequest);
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

void ClipboardKeeper::Impl::serve(const XSelectionRequestEvent& req)
{
    std::lock_guard lock(_mutex);
    serve_clipboard_text(_display, req, _text);
}

}  // namespace talvoro::test
