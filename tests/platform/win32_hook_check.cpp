// Run under Wine by wine_hook_check.sh: the Windows backend's keyboard listener in a real
// Windows program. Keys sent with SendInput pass its low-level hook; the hotkey's chord is kept
// from the focused window at once, although the handler of that very key takes far longer than
// the hook may (Windows drops a hook that answers late, Wine lets the key through), and the
// handlers run on a thread that is not the hook's; a while later the hook still works. With Alt
// held, a key of no meaning follows the kept key, so that letting Alt go opens no menu bar. A
// chord made with AltGr (the left Control the system makes up, then the right Alt) reaches the
// window whole and the handlers hear AltGr, not Ctrl.
//   win32_hook_check.exe   exits 0 when every check holds, else prints what failed and exits 1
#include "platform.h"

#include "windows_api.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int VK_W = 'W', VK_Q = 'Q';
constexpr int MENU_MASK = 0xE8;          // the key of no meaning the listener sends
constexpr WORD MADE_UP_CTRL_SCAN = 0x21D;  // the scan code of AltGr's left Control
// Longer than any low-level hook timeout (Windows allows 1 s at most).
constexpr auto HANDLER_BLOCK = 3s;

std::mutex lock;
std::vector<std::pair<int, bool>> handled;  // vk, press
std::set<DWORD> handler_threads;
int altgr_heard = 0;
int ctrl_heard = 0;
std::vector<std::pair<UINT, int>> window_keys;  // message, vk
bool blocked_once = false;

bool record(const talvoro::KeyIdentity& key, bool press)
{
    const int vk = key.vk.value_or(0);
    bool block = false;
    {
        std::lock_guard g(lock);
        handled.emplace_back(vk, press);
        handler_threads.insert(GetCurrentThreadId());
        if (key.kind == talvoro::KeyIdentity::Kind::Modifier) {
            altgr_heard += key.modifier == talvoro::Modifier::AltGr ? 1 : 0;
            ctrl_heard += key.modifier == talvoro::Modifier::CtrlL || key.modifier == talvoro::Modifier::Ctrl ? 1 : 0;
        }
        block = press && vk == VK_W && !blocked_once;
        blocked_once = blocked_once || block;
    }
    if (block)
        std::this_thread::sleep_for(HANDLER_BLOCK);
    return vk == VK_W;  // as the hotkey answers for its chord's key
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYUP) {
        std::lock_guard g(lock);
        window_keys.emplace_back(msg, static_cast<int>(wparam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

INPUT key(int vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

void pump_until(const std::function<bool()>& done, Clock::duration limit)
{
    const Clock::time_point end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

bool window_saw(int vk, UINT down_or_up_kind)
{
    std::lock_guard g(lock);
    for (const auto& [msg, v] : window_keys) {
        const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
        if (v == vk && down == (down_or_up_kind == WM_KEYDOWN))
            return true;
    }
    return false;
}

// Where the window got the first event of `vk` (down or up), or -1.
int window_index(int vk, bool down)
{
    std::lock_guard g(lock);
    for (std::size_t i = 0; i < window_keys.size(); ++i) {
        const UINT msg = window_keys[i].first;
        if (window_keys[i].second == vk && (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) == down)
            return static_cast<int>(i);
    }
    return -1;
}

void forget_keys()
{
    std::lock_guard g(lock);
    window_keys.clear();
    handled.clear();
    altgr_heard = 0;
    ctrl_heard = 0;
}

bool handler_saw(int vk, bool press)
{
    std::lock_guard g(lock);
    for (const auto& [v, p] : handled)
        if (v == vk && p == press)
            return true;
    return false;
}

}  // namespace

int main()
{
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
        failures += ok ? 0 : 1;
    };

    const auto platform = talvoro::make_platform();
    auto listener = platform->make_keyboard_listener([](const talvoro::KeyIdentity& k) { return record(k, true); },
                                                     [](const talvoro::KeyIdentity& k) { return record(k, false); });
    listener->take_chord({{talvoro::Modifier::Ctrl, talvoro::Modifier::Alt},
                          [](const talvoro::KeyIdentity& k) { return k.vk == VK_W; }, {}});
    listener->start();

    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TalvoroHookCheck";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"hook check", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                                  200, nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    pump_until([&] { return GetFocus() == window; }, 10s);
    check(GetFocus() == window, "the test window has the keyboard focus");

    // The chord, then a key of the user's own.
    std::vector<INPUT> chord = {key(VK_CONTROL, false), key(VK_MENU, false), key(VK_W, false), key(VK_W, true),
                                key(VK_MENU, true),     key(VK_CONTROL, true), key(VK_Q, false), key(VK_Q, true)};
    const Clock::time_point sent_at = Clock::now();
    const UINT sent = SendInput(static_cast<UINT>(chord.size()), chord.data(), sizeof(INPUT));
    const auto send_took = Clock::now() - sent_at;
    check(sent == chord.size(), "SendInput took every event");
    pump_until([&] { return window_saw(VK_Q, WM_KEYUP) && handler_saw(VK_Q, false); }, 30s);

    check(window_saw(VK_Q, WM_KEYDOWN) && window_saw(VK_Q, WM_KEYUP), "a key of the user's reaches the window");
    check(window_saw(VK_CONTROL, WM_KEYDOWN) && window_saw(VK_MENU, WM_KEYDOWN), "the chord's modifiers reach the window");
    check(!window_saw(VK_W, WM_KEYDOWN) && !window_saw(VK_W, WM_KEYUP),
          "the chord's key is kept from the window while its handler is still busy");
    check(handler_saw(VK_W, true) && handler_saw(VK_W, false) && handler_saw(VK_Q, true),
          "the handlers hear the chord's key and the user's key");
    {
        std::lock_guard g(lock);
        check(!handler_threads.empty() && !handler_threads.count(GetCurrentThreadId()),
              "the handlers run on the listener's thread, not the sender's");
    }
    std::printf("SendInput of %zu events took %lld ms\n", chord.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(send_took).count()));

    // Once more after a quiet while, in which the hook's watchdog looked at the keys several
    // times: the hook (the same, or one installed again) still keeps the chord.
    pump_until([] { return false; }, 2s);
    {
        std::lock_guard g(lock);
        window_keys.clear();
        handled.clear();
    }
    SendInput(static_cast<UINT>(chord.size()), chord.data(), sizeof(INPUT));
    pump_until([&] { return window_saw(VK_Q, WM_KEYUP) && handler_saw(VK_Q, false); }, 30s);
    check(window_saw(VK_Q, WM_KEYUP) && !window_saw(VK_W, WM_KEYDOWN) && handler_saw(VK_W, true),
          "later, the chord is still kept from the window and heard by the handlers");

    // Pressed as hands press it: Alt is let go after the kept key has been decided.
    forget_keys();
    std::vector<INPUT> down = {key(VK_CONTROL, false), key(VK_MENU, false), key(VK_W, false)};
    std::vector<INPUT> up = {key(VK_W, true), key(VK_MENU, true), key(VK_CONTROL, true)};
    SendInput(static_cast<UINT>(down.size()), down.data(), sizeof(INPUT));
    pump_until([&] { return handler_saw(VK_W, true); }, 30s);
    pump_until([] { return false; }, 300ms);
    SendInput(static_cast<UINT>(up.size()), up.data(), sizeof(INPUT));
    pump_until([&] { return window_saw(VK_CONTROL, WM_KEYUP); }, 30s);
    const int alt_down = window_index(VK_MENU, true), mask = window_index(MENU_MASK, true);
    const int alt_up = window_index(VK_MENU, false);
    std::printf("Alt down at %d, the mask key at %d, Alt up at %d\n", alt_down, mask, alt_up);
    check(alt_down >= 0 && mask > alt_down && alt_up > mask && !window_saw(VK_W, WM_KEYDOWN),
          "a key of no meaning comes between Alt's press and release when the chord's key is kept");

    // AltGr+W as a layout with AltGr makes it: W is the layout's character and reaches the window.
    forget_keys();
    INPUT made_up_ctrl = key(VK_LCONTROL, false);
    made_up_ctrl.ki.wScan = MADE_UP_CTRL_SCAN;
    INPUT made_up_ctrl_up = made_up_ctrl;
    made_up_ctrl_up.ki.dwFlags = KEYEVENTF_KEYUP;
    std::vector<INPUT> altgr = {made_up_ctrl, key(VK_RMENU, false), key(VK_W, false), key(VK_W, true),
                                made_up_ctrl_up, key(VK_RMENU, true), key(VK_Q, false), key(VK_Q, true)};
    for (INPUT& in : altgr)
        if (in.ki.wVk == VK_RMENU)
            in.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    SendInput(static_cast<UINT>(altgr.size()), altgr.data(), sizeof(INPUT));
    pump_until([&] { return window_saw(VK_Q, WM_KEYUP) && handler_saw(VK_Q, false); }, 30s);
    check(window_saw(VK_W, WM_KEYDOWN) && window_saw(VK_W, WM_KEYUP), "AltGr+W reaches the window");
    {
        std::lock_guard g(lock);
        std::printf("AltGr heard %d times, Ctrl %d times\n", altgr_heard, ctrl_heard);
        check(altgr_heard == 2 && ctrl_heard == 0, "the handlers hear AltGr's press and release, and no Ctrl");
    }
    // The layout (US in the Wine prefix) says what a chord types, as Settings and the start-up ask.
    const std::shared_ptr<talvoro::KeyLayout> layout = platform->key_layout();
    using M = talvoro::Modifier;
    check(layout && layout->character_for({}, "w") == "w" && layout->character_for({M::Shift}, "2") == "@" &&
              layout->character_for({}, "@") == "@",
          "the layout types w, and @ with Shift on the 2 key");
    check(layout && layout->character_for({M::Ctrl, M::Alt}, "w").empty() && layout->character_for({M::Ctrl}, "w").empty() &&
              layout->character_for({M::Alt}, "w").empty() && layout->character_for({M::Cmd}, "w").empty(),
          "chords of Ctrl, Alt or Win type nothing on a layout without AltGr characters");
    listener->stop();
    DestroyWindow(window);
    return failures == 0 ? 0 : 1;
}
