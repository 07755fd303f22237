// The Windows backend: a low-level keyboard hook on a thread of its own, GetAsyncKeyState,
// SendInput, the Win32 clipboard and Beep. Plain Win32 and C++, no toolkit types.
#include "chord.h"
#include "platform.h"
#include "vk_map.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <mutex>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvoro {
namespace {

// ---- text conversions ----

std::wstring widen(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text, std::size_t len)
{
    if (len == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

std::string last_error_text(const char* what)
{
    return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

// ---- keyboard listener ----

class Win32Listener;
thread_local Win32Listener* t_listener = nullptr;

class Win32Listener : public KeyboardListener {
public:
    Win32Listener(KeyHandler on_press, KeyHandler on_release)
        : _on_press(std::move(on_press)), _on_release(std::move(on_release))
    {
    }
    ~Win32Listener() override { stop(); }

    void start() override
    {
        if (_thread.joinable())
            return;
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        _thread = std::thread([this, &ready] { _run(ready); });
        try {
            started.get();
        } catch (...) {
            _thread.join();
            throw;
        }
    }

    void stop() override
    {
        if (!_thread.joinable())
            return;
        PostThreadMessageW(_thread_id, WM_QUIT, 0, 0);
        _thread.join();
    }

private:
    void _run(std::promise<void>& ready)
    {
        MSG msg;
        // Creates this thread's message queue before anyone may post WM_QUIT to it.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        _thread_id = GetCurrentThreadId();
        t_listener = this;
        // Windows silently removes a low-level hook whose callback misses LowLevelHooksTimeout;
        // above the engines' worker threads, this thread answers in time while they load every core.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &Win32Listener::_hook, GetModuleHandleW(nullptr), 0);
        if (!hook) {
            ready.set_exception(std::make_exception_ptr(
                std::runtime_error(last_error_text("keyboard listener: cannot install the keyboard hook"))));
            return;
        }
        ready.set_value();
        // The hook is called from this loop; Windows drops a hook that is slow to answer, so the
        // handlers only record and queue.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        UnhookWindowsHookEx(hook);
        t_listener = nullptr;
    }

    static LRESULT CALLBACK _hook(int code, WPARAM wparam, LPARAM lparam)
    {
        if (code == HC_ACTION && t_listener) {
            const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
            const int vk = static_cast<int>(info->vkCode);
            // The unshifted character, without touching the dead-key state as ToUnicode would.
            const UINT mapped = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_CHAR) & 0x7FFFFFFFu;
            const KeyIdentity key = win32::identity_for_vk(vk, static_cast<char32_t>(mapped));
            const bool press = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
            const KeyHandler& handler = press ? t_listener->_on_press : t_listener->_on_release;
            try {
                if (handler)
                    handler(key);
            } catch (...) {
                // Never let a failure cross into Windows; the event is dropped.
            }
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

    KeyHandler _on_press;
    KeyHandler _on_release;
    std::thread _thread;
    DWORD _thread_id = 0;
};

// ---- physical key state ----

class Win32KeyState : public KeyState {
public:
    std::optional<bool> is_down(int vk) override
    {
        return (GetAsyncKeyState(vk) & 0x8000) != 0;
    }
};

// ---- keystroke synthesis ----

// A key event by virtual-key code, with the key's scan code filled in as a keyboard's would be:
// programs that read the scan code from the message (games, remote-desktop clients) see a real key.
INPUT key_input(int vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

std::vector<INPUT> chord_inputs(const std::vector<int>& keys)
{
    std::vector<INPUT> inputs;
    for (const win32::ChordEvent& e : win32::chord_events(keys))
        inputs.push_back(key_input(e.vk, e.up));
    return inputs;
}

std::vector<INPUT> release_inputs(const std::vector<int>& keys, UINT sent)
{
    std::vector<INPUT> inputs;
    for (int vk : win32::chord_keys_left_down(keys, sent))
        inputs.push_back(key_input(vk, true));
    return inputs;
}

class Win32Synthesizer : public KeystrokeSynthesizer {
public:
    void press_key(int vk) override { _send({_key(vk, false)}); }
    void release_key(int vk) override { _send({_key(vk, true)}); }
    void send_chord(const std::vector<int>& keys) override { _send(chord_inputs(keys), &keys); }

    void type_text(const std::string& utf8) override
    {
        const std::wstring text = widen(utf8);
        std::vector<INPUT> inputs;
        inputs.reserve(text.size() * 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            if (c == L'\r' || c == L'\n') {
                if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                    continue;  // CR LF is one line break
                inputs.push_back(_key(VK_RETURN, false));
                inputs.push_back(_key(VK_RETURN, true));
            } else {
                // Unicode input with wVk 0 types any character, whatever the keyboard layout.
                inputs.push_back(_unicode(c, false));
                inputs.push_back(_unicode(c, true));
            }
        }
        _send(inputs);
    }

    // Console windows and terminals on Windows paste on Ctrl+V as every other window does.
    PasteChord paste_chord() override { return PasteChord::CtrlV; }

private:
    static INPUT _key(int vk, bool up) { return key_input(vk, up); }

    static INPUT _unicode(wchar_t unit, bool up)
    {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = 0;
        in.ki.wScan = static_cast<WORD>(unit);
        in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
        return in;
    }

    // `chord`: the keys of a chord that `inputs` presses and releases; those that went down
    // before the system stopped taking events are released again.
    void _send(std::vector<INPUT> inputs, const std::vector<int>* chord = nullptr)
    {
        if (inputs.empty())
            return;
        std::lock_guard lock(_mutex);
        const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
        if (chord && sent != inputs.size()) {
            std::vector<INPUT> up = release_inputs(*chord, sent);
            if (!up.empty())
                SendInput(static_cast<UINT>(up.size()), up.data(), sizeof(INPUT));
        }
        // Blocked input (another desktop, a higher-integrity window) is a failure, not success.
        if (sent != inputs.size())
            throw std::runtime_error(last_error_text(("keystrokes were not sent: " + std::to_string(sent) + " of " +
                                                      std::to_string(inputs.size()) + " events went through")
                                                         .c_str()));
    }

    std::mutex _mutex;
};

// ---- clipboard ----

constexpr int OPEN_ATTEMPTS = 10;
constexpr auto OPEN_PAUSE = std::chrono::milliseconds(10);

// Another program may hold the clipboard open for a moment: a few retries, then a failure.
void open_clipboard(HWND owner)
{
    for (int i = 0; i < OPEN_ATTEMPTS; ++i) {
        if (OpenClipboard(owner))
            return;
        std::this_thread::sleep_for(OPEN_PAUSE);
    }
    throw std::runtime_error("the clipboard is held by another program");
}

struct ClipboardCloser {
    ~ClipboardCloser() { CloseClipboard(); }
};

class Win32Clipboard : public ClipboardText {
public:
    std::string read() override
    {
        std::lock_guard lock(_mutex);
        open_clipboard(nullptr);
        ClipboardCloser closer;
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (!data)
            return {};  // no text on the clipboard
        const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
        if (!text)
            throw std::runtime_error(last_error_text("the clipboard's text could not be read"));
        const std::size_t max_units = GlobalSize(data) / sizeof(wchar_t);
        std::size_t len = 0;
        while (len < max_units && text[len] != L'\0')
            ++len;
        std::string out = narrow(text, len);
        GlobalUnlock(data);
        return out;
    }

    void write(const std::string& utf8) override
    {
        std::lock_guard lock(_mutex);
        const std::wstring text = widen(utf8);
        // SetClipboardData needs an owner window; a message-only window of this thread serves.
        HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
        if (!owner)
            throw std::runtime_error(last_error_text("clipboard: cannot create its window"));
        struct WindowCloser {
            HWND w;
            ~WindowCloser() { DestroyWindow(w); }
        } window{owner};
        open_clipboard(owner);
        ClipboardCloser closer;
        if (!EmptyClipboard())
            throw std::runtime_error(last_error_text("the clipboard could not be emptied"));
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        if (!mem)
            throw std::runtime_error("out of memory for the clipboard's text");
        auto* dst = static_cast<wchar_t*>(GlobalLock(mem));
        std::copy(text.begin(), text.end(), dst);
        dst[text.size()] = L'\0';
        GlobalUnlock(mem);
        if (!SetClipboardData(CF_UNICODETEXT, mem)) {
            GlobalFree(mem);
            throw std::runtime_error(last_error_text("the clipboard did not take the text"));
        }
    }

private:
    std::mutex _mutex;
};

// ---- beep, window style ----

class Win32Beeper : public Beeper {
public:
    void beep(int freq, int dur_ms) override
    {
        if (!Beep(static_cast<DWORD>(freq), static_cast<DWORD>(dur_ms)))
            throw std::runtime_error(last_error_text("Beep failed"));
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
        return std::make_unique<Win32Listener>(std::move(on_press), std::move(on_release));
    }
    std::shared_ptr<KeyState> key_state() override { return _keys; }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return _kb; }
    std::shared_ptr<ClipboardText> clipboard() override { return _clipboard; }
    std::shared_ptr<Beeper> beeper() override { return _beeper; }
    std::shared_ptr<WindowStyle> window_style() override { return _style; }

private:
    std::shared_ptr<KeyState> _keys = std::make_shared<Win32KeyState>();
    std::shared_ptr<KeystrokeSynthesizer> _kb = std::make_shared<Win32Synthesizer>();
    std::shared_ptr<ClipboardText> _clipboard = std::make_shared<Win32Clipboard>();
    std::shared_ptr<Beeper> _beeper = std::make_shared<Win32Beeper>();
    std::shared_ptr<WindowStyle> _style = std::make_shared<Win32WindowStyle>();
};

}  // namespace

std::unique_ptr<Platform> make_platform()
{
    return std::make_unique<Win32Platform>();
}

}  // namespace talvoro
