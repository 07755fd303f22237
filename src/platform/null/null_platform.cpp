// The backend for a system where keys can neither be watched nor sent: no display, or no window
// system the program knows. Key state is undetermined, the beep is silent, and sending keys or
// using the clipboard fails with a message that says why.
#include "platform.h"

#include <stdexcept>

namespace talvoro {
namespace {

class NullListener : public KeyboardListener {
public:
    void start() override {}
    void stop() override {}
};

class NullKeyState : public KeyState {
public:
    std::optional<bool> is_down(int) override { return std::nullopt; }
};

class NullSynthesizer : public KeystrokeSynthesizer {
public:
    void press_key(int) override { fail(); }
    void release_key(int) override { fail(); }
    void type_text(const std::string&) override { fail(); }
    PasteChord paste_chord() override { return PasteChord::CtrlV; }

private:
    [[noreturn]] static void fail()
    {
        throw std::runtime_error("keystrokes cannot be sent: no display is available");
    }
};

class NullClipboard : public ClipboardText {
public:
    std::string read() override { fail(); }
    void write(const std::string&) override { fail(); }

private:
    [[noreturn]] static void fail()
    {
        throw std::runtime_error("the clipboard is not available: no display is available");
    }
};

class NullBeeper : public Beeper {
public:
    void beep(int, int) override {}
};

class NullWindowStyle : public WindowStyle {
public:
    void make_no_activate(std::uintptr_t) override {}
};

class NullPlatform : public Platform {
public:
    const char* name() const override { return "null"; }
    bool has_keyboard() const override { return false; }
    std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler, KeyHandler) override
    {
        return std::make_unique<NullListener>();
    }
    std::shared_ptr<KeyState> key_state() override { return _keys; }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return _kb; }
    std::shared_ptr<ClipboardText> clipboard() override { return _clipboard; }
    std::shared_ptr<Beeper> beeper() override { return _beeper; }
    std::shared_ptr<WindowStyle> window_style() override { return _style; }

private:
    std::shared_ptr<KeyState> _keys = std::make_shared<NullKeyState>();
    std::shared_ptr<KeystrokeSynthesizer> _kb = std::make_shared<NullSynthesizer>();
    std::shared_ptr<ClipboardText> _clipboard = std::make_shared<NullClipboard>();
    std::shared_ptr<Beeper> _beeper = std::make_shared<NullBeeper>();
    std::shared_ptr<WindowStyle> _style = std::make_shared<NullWindowStyle>();
};

}  // namespace

std::unique_ptr<Platform> make_null_platform()
{
    return std::make_unique<NullPlatform>();
}

}  // namespace talvoro
