#pragma once
// A hotkey manager on the fake platform with its callbacks recorded, and the keys the hotkey
// tests press.
#include "fake_platform.h"
#include "hotkey.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace talvoro::test {

inline KeyIdentity mod(Modifier m) { return KeyIdentity::of_modifier(m); }
inline KeyIdentity letter(char upper) { return KeyIdentity::of_character(upper, std::string(1, static_cast<char>(upper + 32))); }
inline KeyIdentity named(const char* name) { return KeyIdentity::of_named(name); }

inline const KeyIdentity CTRL = mod(Modifier::CtrlL);
inline const KeyIdentity ALT = mod(Modifier::AltL);
inline const KeyIdentity SHIFT = mod(Modifier::ShiftL);
inline const KeyIdentity W = letter('W');

inline TokenSet tokens(std::initializer_list<const char*> list)
{
    TokenSet out;
    for (const char* t : list)
        out.insert(QString::fromUtf8(t));
    return out;
}

// What the callbacks did, in order, and on which thread.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::vector<std::string> threads;

    std::function<void()> record(std::string what)
    {
        return [this, what] {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(mutex);
            log.push_back(what);
            threads.emplace_back(name);
            changed.notify_all();
        };
    }
    // Waits (bounded) until `n` calls were made, then returns the log.
    std::vector<std::string> wait(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return log.size() >= n; });
        return log;
    }
    // For combos that must never fire and so offer no later callback to wait for: gives a
    // wrongly queued callback a moment to show up.
    std::vector<std::string> quiet() { return wait(1, std::chrono::milliseconds(200)); }
};

// A manager on the fake platform, started, with both callbacks recorded.
struct Rig {
    FakePlatform platform;
    Calls calls;
    std::unique_ptr<HotkeyManager> manager;

    explicit Rig(const char* combo, bool with_deactivate = true)
    {
        manager = std::make_unique<HotkeyManager>(QString::fromUtf8(combo), calls.record("A"),
                                                  with_deactivate ? calls.record("D") : nullptr, platform);
        manager->start();
    }
    void press(const KeyIdentity& k) { platform.last_listener->on_press(k); }
    void release(const KeyIdentity& k) { platform.last_listener->on_release(k); }
};

}  // namespace talvoro::test
