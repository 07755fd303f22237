// The keyboard listener: a low-level keyboard hook on a thread of its own, and the physical key
// state, which counts the keys the hook keeps from the system as held.
#include "win32_parts.h"

#include "vk_map.h"

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace talvoro::win32 {
namespace {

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
            const KeyIdentity key = identity_for_vk(vk, static_cast<char32_t>(mapped),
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

}  // namespace

std::unique_ptr<KeyboardListener> make_hook_listener(KeyHandler on_press, KeyHandler on_release)
{
    return std::make_unique<Win32Listener>(std::move(on_press), std::move(on_release));
}

std::shared_ptr<KeyState> make_key_state()
{
    return std::make_shared<Win32KeyState>();
}

}  // namespace talvoro::win32
