// The X11 tests' slow clipboard owner: a program that takes its time to hand over what it copied.
#include "x11_support.h"
// After the test headers: the X headers' macros would break them.
#include "x11_test_client.h"

#include <atomic>

namespace talvoro::test {

struct SlowClipboardOwner::Impl {
    Impl(std::string text, std::chrono::milliseconds delay);
    ~Impl();

    std::string _text;
    std::chrono::milliseconds _delay;
    TestClient _client{"slow clipboard owner"};
    Display* _display = _client.display();
    Atom _clipboard = _client.atom("CLIPBOARD");
    std::atomic<bool> _owns{true};
};

SlowClipboardOwner::SlowClipboardOwner(std::string text, std::chrono::milliseconds delay)
    : _impl(std::make_unique<Impl>(std::move(text), delay))
{
}
SlowClipboardOwner::~SlowClipboardOwner() = default;

bool SlowClipboardOwner::owns()
{
    return _impl->_owns;
}

SlowClipboardOwner::Impl::Impl(std::string text, std::chrono::milliseconds delay)
    : _text(std::move(text)), _delay(delay)
{
    XSetSelectionOwner(_display, _clipboard, _client.window, CurrentTime);
    if (XGetSelectionOwner(_display, _clipboard) != _client.window)
        throw std::runtime_error("slow clipboard owner: the clipboard could not be taken");
    _client.start([this](XEvent& ev) {
        if (ev.type == SelectionRequest && _owns)
            serve_clipboard_text(_display, ev.xselectionrequest, _text, _delay);
        else if (ev.type == SelectionClear)
            _owns = false;
    });
}

SlowClipboardOwner::Impl::~Impl()
{
    _client.stop();
}

}  // namespace talvoro::test
