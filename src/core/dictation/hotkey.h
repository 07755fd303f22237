#pragma once
// Global hotkeys: turns system-wide key presses into an activate callback when every key of a
// combo is held, and a deactivate callback when the held combo is let go. Survives key-release
// events that the system loses: handlers only record and queue (callbacks run on a dispatcher
// thread), and every press first forgets tracked keys that are physically up.
#include "collaborators.h"
#include "combo.h"
#include "key_identity.h"
#include "keyboard_listener.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace talvoro {

class KeyboardListener;
class KeyState;
class Platform;

// The token of a key event, or none (the event is then ignored). The characters that the combo
// grammar uses itself go by name: "," is "comma" and "+" is "plus".
std::optional<QString> _token(const KeyIdentity& key);
// The token of the character a key types with Shift ("@" for the 2 key of a US keyboard), when it
// differs from the key's own: a combo recorded as Ctrl+@ is held with Ctrl, Shift and 2.
std::optional<QString> _shifted_token(const KeyIdentity& key);
// The generic modifier a combo token names ("ctrl" is Ctrl, "win" is Cmd), or none.
std::optional<Modifier> _modifier_of(const QString& token);
// The Windows virtual-key codes that hold `token`, for the physical-state query; empty for none.
std::vector<int> _vks_for(const QString& token);
// Whether `token` is physically held: true, false, or none when it cannot be determined.
std::optional<bool> _physically_down(const QString& token, KeyState& keys);

class HotkeyManager : public HotkeyHandle {
public:
    using Callback = std::function<void()>;

    // Parses the combo; starts nothing. `on_deactivate` may be empty. The platform must outlive
    // the manager.
    HotkeyManager(const QString& combo, Callback on_activate, Callback on_deactivate, Platform& platform);
    ~HotkeyManager() override;

    // Starts the dispatcher thread, then the keyboard listener. A failure to start the listener
    // propagates. A manager starts at most once.
    void start() override;
    // Stops the listener and ends the dispatcher after the callbacks already queued. Safe to call
    // more than once, and before start.
    void stop() override;

    // The listener's handlers (public so that a listener, or a test, can drive them). They
    // return whether the event is the hotkey's own, to be kept from the focused application: the
    // press that completes the combo, and that key's repeats and release while it is held.
    bool _on_press(const KeyIdentity& key);
    bool _on_release(const KeyIdentity& key);

    // The chord a listener takes ahead of time: the combo's one key that is not a modifier, with
    // its modifiers. None when the combo has no such key or more than one.
    std::optional<KeyChord> chord() const;

    const TokenSet required;

private:
    struct Queue;

    bool _resync_locked(const QString& ignore);
    static void _dispatch_loop(std::shared_ptr<Queue> queue);
    void _enqueue(const std::shared_ptr<Queue>& queue, const Callback& callback);

    Callback _on_activate;
    Callback _on_deactivate;
    Platform& _platform;
    std::shared_ptr<KeyState> _keys;

    std::mutex _lock;  // guards _pressed, _active and _queue
    TokenSet _pressed;
    bool _active = false;
    std::optional<QString> _taken;  // the key whose press was taken, until its release
    std::shared_ptr<Queue> _queue;  // present from start to stop

    // Used by start and stop only, on the caller's thread.
    std::unique_ptr<KeyboardListener> _listener;
    bool _started = false;
};

}  // namespace talvoro
