// The Windows backend: a low-level keyboard hook on a thread of its own, GetAsyncKeyState,
// SendInput, the Win32 clipboard and Beep. Plain Win32 and C++, no toolkit types.
#include "chord.h"
#include "platform.h"
#include "termination.h"
#include "vk_map.h"

#include "windows_api.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <map>
#include <mutex>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// ---- keys the hook keeps from the system ----

// A key whose press the hook kept from the system is up as far as the system's key state goes,
// however long the user holds it. It counts as held until its release passes the hook, or until
// no press of it (auto-repeat included) has come for this long, should that release be lost.
constexpr auto TAKEN_KEY_HOLD = std::chrono::seconds(2);

std::mutex taken_lock;
std::map<int, std::chrono::steady_clock::time_point> taken_keys;  // vk -> its last kept press

void note_key_event(int vk, bool press, bool taken)
{
    std::lock_guard lock(taken_lock);
    if (press && taken)
        taken_keys[vk] = std::chrono::steady_clock::now();
    else if (!press)
        taken_keys.erase(vk);
}

bool taken_and_held(int vk)
{
    std::lock_guard lock(taken_lock);
    const auto it = taken_keys.find(vk);
    return it != taken_keys.end() && std::chrono::steady_clock::now() - it->second < TAKEN_KEY_HOLD;
}

// ---- keyboard listener ----

class Win32Listener;
thread_local Win32Listener* t_listener = nullptr;

// Carried in dwExtraInfo of every input this program sends, so that its own hook can tell its
// own keys (a paste, typed text) from the user's and from other programs' injected keys, which
// must still reach the hotkey.
const ULONG_PTR OWN_INPUT_MARK = 0x54564B31;  // "TVK1"

// The character a key types with Shift in the focused window's layout, or 0. Bit 2 of the flags
// (Windows 10 1607 and later) keeps the call from changing the keyboard state, so a dead key
// the user is typing stays pending.
char32_t shifted_character(UINT vk, UINT scan)
{
    BYTE state[256] = {};
    state[VK_SHIFT] = 0x80;
    wchar_t out[4] = {};
    const HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
    const int n = ToUnicodeEx(vk, scan, state, out, 4, 0x4, layout);
    return n == 1 ? static_cast<char32_t>(out[0]) : 0;
}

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
        bool taken = false;
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        if (code == HC_ACTION && t_listener && info->dwExtraInfo != OWN_INPUT_MARK) {
            const int vk = static_cast<int>(info->vkCode);
            // The unshifted character, without touching the dead-key state as ToUnicode would.
            const UINT mapped = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_CHAR) & 0x7FFFFFFFu;
            const KeyIdentity key = win32::identity_for_vk(vk, static_cast<char32_t>(mapped),
                                                           shifted_character(static_cast<UINT>(vk), info->scanCode));
            const bool press = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
            const KeyHandler& handler = press ? t_listener->_on_press : t_listener->_on_release;
            try {
                if (handler)
                    taken = handler(key);
            } catch (...) {
                // Never let a failure cross into Windows; the event is dropped.
            }
            note_key_event(vk, press, taken);
        }
        // A non-zero answer keeps the event from the rest of the hook chain and from the focused
        // window: the hotkey's own keys never type into the user's text.
        if (taken)
            return 1;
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
        return (GetAsyncKeyState(vk) & 0x8000) != 0 || taken_and_held(vk);
    }
};

// ---- keystroke synthesis ----

// A key event of ours by virtual-key code, with the key's scan code filled in as a keyboard's would be:
// programs that read the scan code from the message (games, remote-desktop clients) see a real key.
INPUT key_input(int vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.ki.dwExtraInfo = OWN_INPUT_MARK;  // the listener tells our own keys from the user's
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
        in.ki.dwExtraInfo = OWN_INPUT_MARK;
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

// The clipboard open and emptied for new content. SetClipboardData needs an owner window; a
// message-only window of this thread serves.
class OpenForWriting {
public:
    OpenForWriting()
    {
        _owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
        if (!_owner)
            throw std::runtime_error(last_error_text("clipboard: cannot create its window"));
        try {
            open_clipboard(_owner);
        } catch (...) {
            DestroyWindow(_owner);
            throw;
        }
        if (!EmptyClipboard()) {
            CloseClipboard();
            DestroyWindow(_owner);
            throw std::runtime_error(last_error_text("the clipboard could not be emptied"));
        }
    }
    ~OpenForWriting()
    {
        CloseClipboard();
        DestroyWindow(_owner);
    }
    OpenForWriting(const OpenForWriting&) = delete;
    OpenForWriting& operator=(const OpenForWriting&) = delete;

private:
    HWND _owner = nullptr;
};

bool is_memory_format(UINT format)
{
    switch (format) {
    case CF_BITMAP: case CF_METAFILEPICT: case CF_PALETTE: case CF_ENHMETAFILE: case CF_OWNERDISPLAY:
    case CF_DSPBITMAP: case CF_DSPMETAFILEPICT: case CF_DSPENHMETAFILE:
        return false;
    default:
        // Private and GDI-object ranges hold handles whose meaning only their owner knows.
        return !(format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST);
    }
}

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
        const OpenForWriting open;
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

    // Every format whose data is a block of memory; bitmaps, metafiles and palettes are GDI
    // objects (their memory forms, CF_DIB among them, are listed as well).
    std::optional<ClipboardContents> read_all(std::size_t limit_bytes) override
    {
        std::lock_guard lock(_mutex);
        open_clipboard(nullptr);
        ClipboardCloser closer;
        ClipboardContents out;
        std::size_t total = 0;
        for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
            if (!is_memory_format(format))
                continue;
            HANDLE data = GetClipboardData(format);
            if (!data)
                continue;
            const SIZE_T size = GlobalSize(data);
            const void* bytes = GlobalLock(data);
            if (!bytes)
                continue;
            total += size;
            if (total > limit_bytes) {
                GlobalUnlock(data);
                return std::nullopt;
            }
            out.push_back({std::to_string(format), {}, 8, std::string(static_cast<const char*>(bytes), size)});
            GlobalUnlock(data);
        }
        return out;
    }

    void write_all(const ClipboardContents& contents) override
    {
        if (contents.empty()) {
            write({});
            return;
        }
        std::lock_guard lock(_mutex);
        const OpenForWriting open;
        for (const ClipboardFormat& f : contents) {
            const UINT format = static_cast<UINT>(std::strtoul(f.name.c_str(), nullptr, 10));
            if (!format)
                continue;
            HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(f.data.size(), 1));
            if (!mem)
                throw std::runtime_error("out of memory for the clipboard's content");
            std::copy(f.data.begin(), f.data.end(), static_cast<char*>(GlobalLock(mem)));
            GlobalUnlock(mem);
            if (!SetClipboardData(format, mem))
                GlobalFree(mem);  // the system keeps what it took; a refused format is dropped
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

}  // namespace talvoro
