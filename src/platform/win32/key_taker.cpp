#include "key_taker.h"

#include <utility>

namespace talvoro::win32 {
namespace {

bool valid(int vk)
{
    return vk > 0 && vk < 256;
}

// The codes that hold a generic modifier: its own and its left and right ones.
std::array<int, 3> vks_of(Modifier m)
{
    switch (m) {
    case Modifier::Ctrl: case Modifier::CtrlL: case Modifier::CtrlR: return {0x11, 0xA2, 0xA3};
    case Modifier::Alt: case Modifier::AltL: case Modifier::AltR: case Modifier::AltGr: return {0x12, 0xA4, 0xA5};
    case Modifier::Shift: case Modifier::ShiftL: case Modifier::ShiftR: return {0x10, 0xA0, 0xA1};
    case Modifier::Cmd: case Modifier::CmdL: case Modifier::CmdR: return {0x5B, 0x5C, 0x5C};
    }
    return {0, 0, 0};
}

}  // namespace

bool is_modifier_vk(int vk)
{
    return (vk >= 0x10 && vk <= 0x12) || (vk >= 0xA0 && vk <= 0xA5) || vk == 0x5B || vk == 0x5C;
}

KeyTaker::KeyTaker(IsDown is_down) : _is_down(std::move(is_down)) {}

void KeyTaker::take(const KeyChord& chord)
{
    if (chord.is_key)
        _chord = chord;
    else
        _chord.reset();
}

bool KeyTaker::_modifiers_held() const
{
    for (Modifier m : _chord->modifiers) {
        bool held = false;
        for (int vk : vks_of(m))
            held = held || (vk && _modifiers_down.test(static_cast<std::size_t>(vk)));
        if (!held)
            return false;
    }
    return true;
}

bool KeyTaker::_shift_held() const
{
    for (int vk : vks_of(Modifier::Shift))
        if (_modifiers_down.test(static_cast<std::size_t>(vk)))
            return true;
    return false;
}

// A modifier's release that the hook never saw (it happened on the secure desktop, or while the
// hook was lost) would otherwise leave it held for good, and every later press of the chord's
// key would vanish. The system's key state is current for every key but the one whose event the
// hook is handling.
void KeyTaker::_heal_modifiers()
{
    for (std::size_t vk = 0; vk < _modifiers_down.size(); ++vk)
        if (_modifiers_down.test(vk) && _is_down && !_is_down(static_cast<int>(vk)))
            _modifiers_down.reset(vk);
}

bool KeyTaker::needs_identity(int vk, bool press) const
{
    return press && valid(vk) && _chord && !is_modifier_vk(vk) && _modifiers_held();
}

bool KeyTaker::decide(int vk, bool press, Clock::time_point now, const KeyIdentity* identity)
{
    if (!valid(vk))
        return false;
    const auto i = static_cast<std::size_t>(vk);
    if (is_modifier_vk(vk)) {
        _modifiers_down.set(i, press);
        return false;
    }
    std::optional<Held>& held = _held[i];
    if (!press) {
        const bool taken = held && held->taken;
        held.reset();
        return taken;
    }
    // A repeat keeps its first press's answer: a key let through reaches the window whole,
    // repeats and release included, even when the chord's modifiers came after it.
    if (held && now - held->last_press < HOLD) {
        held->last_press = now;
        return held->taken;
    }
    // A new press (or one whose earlier release was lost).
    bool take = false;
    if (_chord && identity && _modifiers_held()) {
        _heal_modifiers();
        take = _modifiers_held() && (_chord->is_key(*identity) || (_chord->is_shifted_key && _shift_held() &&
                                                                  _chord->is_shifted_key(*identity)));
    }
    held = Held{now, take};
    return take;
}

}  // namespace talvoro::win32
