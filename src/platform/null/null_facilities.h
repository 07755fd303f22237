#pragma once
// Facilities that do nothing, for a system that lacks them: a listener that hears nothing, a key
// state that cannot be told, and a synthesizer and clipboard that refuse with the reason given.
#include "clipboard_text.h"
#include "keyboard_listener.h"
#include "key_state.h"
#include "keystroke_synthesizer.h"
#include "platform.h"

#include <stdexcept>
#include <string>

namespace talvoro {

class NullListener : public KeyboardListener {
public:
    void start() override {}
    void stop() override {}
};

class NullKeyState : public KeyState {
public:
    std::optional<bool> is_down(int) override { return std::nullopt; }
};

// `why` ends "keystrokes cannot be sent: ...". Sends no keys at all, so delivery leaves the text
// on the clipboard where there is one.
class NullSynthesizer : public KeystrokeSynthesizer {
public:
    explicit NullSynthesizer(std::string why) : _why(std::move(why)) {}
    bool can_send() override { return false; }
    void press_key(int) override { fail(); }
    void release_key(int) override { fail(); }
    void type_text(const std::string&) override { fail(); }
    PasteChord paste_chord() override { return PasteChord::CtrlV; }

private:
    [[noreturn]] void fail() const { throw std::runtime_error("keystrokes cannot be sent: " + _why); }
    std::string _why;
};

class NullClipboard : public ClipboardText {
public:
    explicit NullClipboard(std::string why) : _why(std::move(why)) {}
    std::string read() override { fail(); }
    void write(const std::string&) override { fail(); }

private:
    [[noreturn]] void fail() const { throw std::runtime_error("the clipboard is not available: " + _why); }
    std::string _why;
};

// A backend that watches no keys (they are the desktop's to watch): its facilities are made by
// the backend once and handed out.
class KeylessPlatform : public Platform {
public:
    std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler, KeyHandler) override
    {
        return std::make_unique<NullListener>();
    }
    std::shared_ptr<KeyState> key_state() override { return _keys; }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return _kb; }
    std::shared_ptr<ClipboardText> clipboard() override { return _clipboard; }
    std::shared_ptr<Beeper> beeper() override { return _beeper; }
    std::shared_ptr<WindowStyle> window_style() override { return _style; }

protected:
    std::shared_ptr<KeyState> _keys = std::make_shared<NullKeyState>();
    std::shared_ptr<KeystrokeSynthesizer> _kb;
    std::shared_ptr<ClipboardText> _clipboard;
    std::shared_ptr<Beeper> _beeper;
    std::shared_ptr<WindowStyle> _style;
};

}  // namespace talvoro
