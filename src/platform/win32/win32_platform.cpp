// The Windows backend: a low-level keyboard hook on a thread of its own, GetAsyncKeyState,
// SendInput, the Win32 clipboard and Beep. Plain Win32 and C++, no toolkit types. The keyboard
// hook, the keystrokes and the clipboard have files of their own.
#include "desktop_shortcuts.h"
#include "pill_surface.h"
#include "platform.h"
#include "termination.h"
#include "win32_parts.h"

#include "windows_api.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace talvoro {
namespace {

// ---- beep, window style ----

class Win32Beeper : public Beeper {
public:
    void beep(int freq, int dur_ms) override
    {
        if (!Beep(static_cast<DWORD>(freq), static_cast<DWORD>(dur_ms)))
            throw std::runtime_error(win32::last_error_text("Beep failed"));
    }
};

class Win32WindowStyle : public WindowStyle {
public:
    void make_no_activate(std::uintptr_t handle) override
    {
        HWND hwnd = reinterpret_cast<HWND>(handle);
        if (!hwnd)
            return;
        const LONG style = GetWindowLongW(hwnd, GWL_EXSTYLE);
        SetWindowLongW(hwnd, GWL_EXSTYLE, style | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
    }
    // Translucent top-level windows are layered windows (WS_EX_LAYERED with per-pixel alpha),
    // which the system blends with or without desktop composition.
    bool blends_translucent_windows() override { return true; }
};

class Win32Platform : public Platform {
public:
    const char* name() const override { return "win32"; }
    bool has_keyboard() const override { return true; }
    std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler on_press, KeyHandler on_release) override
    {
        return win32::make_hook_listener(std::move(on_press), std::move(on_release));
    }
    std::shared_ptr<KeyState> key_state() override { return _keys; }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return _kb; }
    std::shared_ptr<ClipboardText> clipboard() override { return _clipboard; }
    std::shared_ptr<Beeper> beeper() override { return _beeper; }
    std::shared_ptr<WindowStyle> window_style() override { return _style; }
    std::shared_ptr<KeyLayout> key_layout() override { return _layout; }

private:
    std::shared_ptr<KeyLayout> _layout = win32::make_key_layout();
    std::shared_ptr<KeyState> _keys = win32::make_key_state();
    std::shared_ptr<KeystrokeSynthesizer> _kb = win32::make_synthesizer();
    std::shared_ptr<ClipboardText> _clipboard = win32::make_clipboard();
    std::shared_ptr<Beeper> _beeper = std::make_shared<Win32Beeper>();
    std::shared_ptr<WindowStyle> _style = std::make_shared<Win32WindowStyle>();
};

}  // namespace

std::unique_ptr<Platform> make_platform()
{
    return std::make_unique<Win32Platform>();
}

namespace {

std::function<void()>* g_on_termination = nullptr;

// Runs on a thread the system starts for the event. Returning ends the process for a close,
// log-off or shutdown event, so the handler hands the request over and then waits: the program
// ends the process itself once it has shut down.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (std::function<void()>* request = std::exchange(g_on_termination, nullptr))
            (*request)();
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void watch_termination_requests(std::function<void()> on_request)
{
    if (g_on_termination)
        return;
    g_on_termination = new std::function<void()>(std::move(on_request));
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The keyboard hook hears every key: no desktop needs to bind shortcuts for the program.
DesktopShortcutsChoice open_desktop_shortcuts() { return {}; }
std::shared_ptr<KeystrokeSynthesizer> open_desktop_keystrokes() { return nullptr; }

// The overlay's window flags keep the focus away on Windows.
std::unique_ptr<PillSurface> make_pill_surface() { return nullptr; }

}  // namespace talvoro
