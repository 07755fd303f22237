// The backend for a system where keys can neither be watched nor sent: no display, or no window
// system the program knows. Key state is undetermined, the beep is silent, and sending keys or
// using the clipboard fails with a message that says why.
#include "null_facilities.h"
#include "platform.h"

namespace talvoro {
namespace {

class NullBeeper : public Beeper {
public:
    void beep(int, int) override {}
};

class NullWindowStyle : public WindowStyle {
public:
    void make_no_activate(std::uintptr_t) override {}
};

class NullPlatform : public KeylessPlatform {
public:
    NullPlatform()
    {
        _kb = std::make_shared<NullSynthesizer>("no display is available");
        _clipboard = std::make_shared<NullClipboard>("no display is available");
        _beeper = std::make_shared<NullBeeper>();
        _style = std::make_shared<NullWindowStyle>();
    }
    const char* name() const override { return "null"; }
    bool has_keyboard() const override { return false; }
};

}  // namespace

std::unique_ptr<Platform> make_null_platform()
{
    return std::make_unique<NullPlatform>();
}

}  // namespace talvoro
