// The keyboard listener: a low-level keyboard hook on a thread of its own, and the physical key
// state, which counts the keys the hook keeps from the system as held.
//
// Windows removes a low-level hook whose callback answers later than LowLevelHooksTimeout, and
// says nothing. So the callback does only what cannot wait: it decides from its own key state
// whether the event is the hotkey's own, and queues the event for the handlers, which run on a
// thread of their own. A watchdog on the hook's thread installs the hook again when the system
// has keys down that the hook never heard.
#include "win32_parts.h"

#include "altgr.h"
#include "hook_events.h"
#include "hook_watchdog.h"
#include "key_taker.h"
#include "vk_map.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace talvoro::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// ---- keys the hook keeps from the system ----

// A key whose press the hook kept from the system is up as far as the system's key state goes,
// however long the user holds it. It counts as held until its release passes the hook, or until
// no press of it (auto-repeat included) has come for KeyTaker::HOLD, should that release be lost.
// Written by the hooks' callbacks and read from any thread, without a lock the callback could
// wait on.
std::array<std::atomic<Clock::rep>, 256> taken_at{};  // vk -> its last kept press, 0 for none

void note_key_event(int vk, bool press, bool taken, Clock::time_point now)
{
    if (vk <= 0 || vk >= 256)
        return;
    std::atomic<Clock::rep>& slot = taken_at[static_cast<std::size_t>(vk)];
    if (press && taken)
        slot.store(std::max<Clock::rep>(now.time_since_epoch().count(), 1), std::memory_order_relaxed);
    else if (!press)
        slot.store(0, std::memory_order_relaxed);
}

bool taken_and_held(int vk)
{
    if (vk <= 0 || vk >= 256)
        return false;
    const Clock::rep at = taken_at[static_cast<std::size_t>(vk)].load(std::memory_order_relaxed);
    return at != 0 && Clock::now() - Clock::time_point(Clock::duration(at)) < KeyTaker::HOLD;
}

bool system_key_down(int vk)
{
    return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

// ---- the keys' identities ----

HKL focused_layout()
{
    return GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
}

// The character a key types with Shift in `layout`, or 0. Bit 2 of the flags (Windows 10 1607
// and later) keeps the call from changing the keyboard state, so a dead key the user is typing
// stays pending.
char32_t shifted_character(UINT vk, UINT scan, HKL layout)
{
    BYTE state[256] = {};
    state[VK_SHIFT] = 0x80;
    wchar_t out[4] = {};
    const int n = ToUnicodeEx(vk, scan, state, out, 4, 0x4, layout);
    return n == 1 ? static_cast<char32_t>(out[0]) : 0;
}

KeyIdentity identity_of(int vk, unsigned scan, HKL layout)
{
    // The unshifted character, without touching the dead-key state as ToUnicode would.
    const UINT mapped = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_CHAR) & 0x7FFFFFFFu;
    return identity_for_vk(vk, static_cast<char32_t>(mapped), shifted_character(static_cast<UINT>(vk), scan, layout));
}

// ---- keyboard listener ----

class Win32Listener;
thread_local Win32Listener* t_listener = nullptr;

// An unassigned virtual-key code: no window gives it a meaning.
constexpr WORD MENU_MASK_VK = 0xE8;

// How often the hook's thread asks the watchdog whether the hook is still there.
constexpr UINT WATCH_PERIOD_MS = 500;

std::atomic<bool> reinstall_told{false};
std::atomic<bool> mask_failure_told{false};

// A console line written the first time only, for the life of the process.
void tell_once(std::atomic<bool>& told, const char* line)
{
    if (told.exchange(true))
        return;
    std::fputs(line, stdout);
    std::fflush(stdout);
}

class Win32Listener : public KeyboardListener {
public:
    Win32Listener(KeyHandler on_press, KeyHandler on_release)
        : _on_press(std::move(on_press)), _on_release(std::move(on_release))
    {
    }
    ~Win32Listener() override { stop(); }

    void take_chord(const KeyChord& chord) override { _taker.take(chord); }

    void start() override
    {
        if (_thread.joinable())
            return;
        _wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!_wake)
            throw std::runtime_error(last_error_text("keyboard listener: cannot create its wake-up event"));
        _stopping = false;
        _delivery = std::thread([this] { _deliver(); });
        std::promise<void> ready;
        std::future<void> started = ready.get_future();
        _thread = std::thread([this, &ready] { _run(ready); });
        try {
            started.get();
        } catch (...) {
            _thread.join();
            _end_delivery();
            throw;
        }
    }

    void stop() override
    {
        if (!_thread.joinable())
            return;
        PostThreadMessageW(_thread_id, WM_QUIT, 0, 0);
        _thread.join();
        _end_delivery();
    }

    // Called from a handler, on the delivery thread: the events the hook heard after this one.
    bool events_waiting() override { return !_events.empty(); }

private:
    void _end_delivery()
    {
        _stopping = true;
        SetEvent(_wake);
        _delivery.join();
        CloseHandle(_wake);
        _wake = nullptr;
    }

    HHOOK _install() { return SetWindowsHookExW(WH_KEYBOARD_LL, &Win32Listener::_hook_proc, GetModuleHandleW(nullptr), 0); }

    void _run(std::promise<void>& ready)
    {
        MSG msg;
        // Creates this thread's message queue before anyone may post WM_QUIT to it.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        _thread_id = GetCurrentThreadId();
        t_listener = this;
        // Above the engines' worker threads, the callback answers in time while they load every core.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        _hook = _install();
        if (!_hook) {
            ready.set_exception(std::make_exception_ptr(
                std::runtime_error(last_error_text("keyboard listener: cannot install the keyboard hook"))));
            t_listener = nullptr;
            return;
        }
        _watchdog.installed(Clock::now());
        // A timer of this thread: its WM_TIMER comes through this loop, between the hook's calls.
        const UINT_PTR timer = SetTimer(nullptr, 0, WATCH_PERIOD_MS, nullptr);
        ready.set_value();
        // The hook is called from this loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer) {
                _watch();
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (timer)
            KillTimer(nullptr, timer);
        UnhookWindowsHookEx(_hook);
        _hook = nullptr;
        t_listener = nullptr;
    }

    // The new hook goes in before the old one comes out; no call of either can come between,
    // since both run on this thread only while it waits for messages.
    void _watch()
    {
        const Clock::time_point now = Clock::now();
        if (!_watchdog.lost(now))
            return;
        HHOOK fresh = _install();
        if (!fresh)
            return;  // tried again at the next period
        UnhookWindowsHookEx(_hook);
        _hook = fresh;
        _watchdog.installed(now);
        _post(HookEvent{HookEvent::Kind::Reinstalled});
    }

    static LRESULT CALLBACK _hook_proc(int code, WPARAM wparam, LPARAM lparam)
    {
        bool taken = false;
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        if (code == HC_ACTION && t_listener) {
            Win32Listener& self = *t_listener;
            const Clock::time_point now = Clock::now();
            const int vk = static_cast<int>(info->vkCode);
            const bool press = wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN;
            self._watchdog.saw(vk, press, now);
            const AltGrKeys::Role role = info->dwExtraInfo == OWN_INPUT_MARK
                                             ? AltGrKeys::Role::Key
                                             : self._altgr.classify(vk, static_cast<unsigned>(info->scanCode), press);
            // AltGr's made-up Control is no key of the user's, and AltGr is neither Ctrl nor Alt:
            // the chord types the layout's character, which is never kept.
            if (info->dwExtraInfo != OWN_INPUT_MARK && role != AltGrKeys::Role::MadeUpControl) {
                const HKL layout = focused_layout();
                try {
                    std::optional<KeyIdentity> identity;
                    if (role == AltGrKeys::Role::Key && self._taker.needs_identity(vk, press))
                        identity = identity_of(vk, info->scanCode, layout);
                    if (role == AltGrKeys::Role::Key)
                        taken = self._taker.decide(vk, press, now, identity ? &*identity : nullptr);
                } catch (...) {
                    taken = false;  // never let a failure cross into Windows; the event passes
                }
                if (taken && press)
                    self._mask_menu_key(vk);
                else if (!press && vk == self._masked_vk)
                    self._masked_vk = 0;
                note_key_event(vk, press, taken, now);
                self._post(HookEvent{HookEvent::Kind::Key, press, vk, static_cast<unsigned>(info->scanCode),
                                     reinterpret_cast<std::uintptr_t>(layout), role == AltGrKeys::Role::AltGr});
            }
        }
        // A non-zero answer keeps the event from the rest of the hook chain and from the focused
        // window: the hotkey's own keys never type into the user's text.
        if (taken)
            return 1;
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

    // Alt let go with no key between its press and release opens the focused window's menu bar,
    // and the Windows key so let go opens the Start menu: the hotkey's key that was kept from
    // them would leave them so. A key of no meaning, sent right after the kept press (once, not
    // for its repeats), comes between. From the hook's thread only.
    void _mask_menu_key(int vk)
    {
        if (vk == _masked_vk)
            return;
        _masked_vk = vk;
        if (!system_key_down(VK_MENU) && !system_key_down(VK_LWIN) && !system_key_down(VK_RWIN))
            return;
        INPUT inputs[2] = {};
        for (int i = 0; i < 2; ++i) {
            inputs[i].type = INPUT_KEYBOARD;
            inputs[i].ki.wVk = MENU_MASK_VK;
            inputs[i].ki.dwFlags = i == 0 ? 0 : KEYEVENTF_KEYUP;
            inputs[i].ki.dwExtraInfo = OWN_INPUT_MARK;
        }
        // Queued behind the event being decided, so the window gets it after the kept press.
        if (SendInput(2, inputs, sizeof(INPUT)) != 2)
            _post(HookEvent{HookEvent::Kind::MaskFailed});
    }

    // From the hook's thread only. A full ring drops the event: the hotkey heals a lost release
    // from the system's key state at the next press.
    void _post(const HookEvent& event)
    {
        if (_events.push(event))
            SetEvent(_wake);
    }

    // The handlers' thread: above the engines too, so the hotkey answers while they load.
    void _deliver()
    {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        for (;;) {
            WaitForSingleObject(_wake, INFINITE);
            for (;;) {
                if (_stopping)
                    return;
                const std::optional<HookEvent> event = _events.pop();
                if (!event)
                    break;
                _handle(*event);
            }
        }
    }

    void _handle(const HookEvent& event)
    {
        if (event.kind == HookEvent::Kind::MaskFailed) {
            tell_once(mask_failure_told, "[hotkey] the key that keeps a menu from opening after the hotkey could not "
                                         "be sent (input is blocked); a menu bar may open when Alt is let go\n");
            return;
        }
        if (event.kind == HookEvent::Kind::Reinstalled) {
            tell_once(reinstall_told, "[hotkey] the keyboard hook had stopped hearing keys (Windows drops a hook that "
                                      "answers late); it is installed again\n");
            return;
        }
        const KeyHandler& handler = event.press ? _on_press : _on_release;
        try {
            if (handler)
                handler(event.altgr ? KeyIdentity::of_modifier(Modifier::AltGr, event.vk)
                                    : identity_of(event.vk, event.scan, reinterpret_cast<HKL>(event.layout)));
        } catch (...) {
            // A failing handler loses this event only.
        }
    }

    KeyHandler _on_press;
    KeyHandler _on_release;
    KeyTaker _taker{&system_key_down};
    AltGrKeys _altgr;   // the hook's thread only
    int _masked_vk = 0; // the kept key whose press was masked, until its release; the hook's thread only
    HookWatchdog _watchdog{&system_key_down};
    EventRing<HookEvent, 1024> _events;
    HANDLE _wake = nullptr;
    std::atomic<bool> _stopping{false};
    HHOOK _hook = nullptr;  // the hook's thread only
    std::thread _thread;
    std::thread _delivery;
    DWORD _thread_id = 0;
};

// ---- physical key state ----

class Win32KeyState : public KeyState {
public:
    std::optional<bool> is_down(int vk) override { return system_key_down(vk) || taken_and_held(vk); }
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
