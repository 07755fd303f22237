#pragma once
// What the keyboard hook decides inside its callback: whether a key event is the hotkey's own and
// is kept from the focused window. Windows drops a low-level hook whose callback answers late, so
// the decision uses only what the hook has seen itself, never the handlers. Plain C++, so that it
// can be checked on any system.
#include "keyboard_listener.h"

#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <optional>

namespace talvoro::win32 {

class KeyTaker {
public:
    using Clock = std::chrono::steady_clock;
    // Whether the system's key state has the key down now; asked only for modifiers the taker
    // believes held, when a press may complete the chord.
    using IsDown = std::function<bool(int vk)>;

    // A key counts as held until its release, or until no press of it (auto-repeat included)
    // has come for this long, should that release be lost.
    static constexpr auto HOLD = std::chrono::seconds(2);

    explicit KeyTaker(IsDown is_down);

    // The chord to take; without one every event passes.
    void take(const KeyChord& chord);

    // Whether decide() needs the identity of this event's key: a press of a key that is not a
    // modifier, while every modifier of the chord is held as far as the taker knows.
    bool needs_identity(int vk, bool press) const;

    // Records the event and says whether it is kept from the focused window: the chord's key
    // pressed while at least the chord's modifiers are held (as the hotkey fires then too), and
    // that key's repeats and release while it is held; a key let through has its repeats and
    // release let through too. `identity` is the key's, when needs_identity() asked for it.
    // Modifiers always pass.
    bool decide(int vk, bool press, Clock::time_point now, const KeyIdentity* identity = nullptr);

private:
    bool _modifiers_held() const;
    bool _shift_held() const;
    void _heal_modifiers();

    IsDown _is_down;
    std::optional<KeyChord> _chord;
    std::bitset<256> _modifiers_down;
    struct Held {
        Clock::time_point last_press;
        bool taken;
    };
    std::array<std::optional<Held>, 256> _held{};  // keys down but modifiers, by code
};

// Whether `vk` is one of the modifier codes a low-level hook reports (generic, left or right
// Shift, Control and Alt, and either Windows key).
bool is_modifier_vk(int vk);

}  // namespace talvoro::win32
