#include "x11_synthesizer.h"

#include "keysym_map.h"
#include "terminal_class.h"
#include "utf8.h"
#include "x11_display.h"
#include "x11_focus.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace talvoro::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A client reads a borrowed keycode with the keyboard mapping it fetches when it gets to the
// key, which under load can be long after the key was sent: if the keycode has been lent to
// another character (or given back) by then, the character arrives wrong or not at all.
// Measured: with 0-1 ms around each remap characters arrived wrong or out of order, 5 ms was
// enough on an idle machine, and a busy one lost a character given back 50 ms after its key.
// So a keycode keeps its character for REUSE_AFTER after its last use, and keycodes are given
// back by a worker GIVE_BACK_AFTER the typing, not at its end.
constexpr auto REMAP_PAUSE = std::chrono::milliseconds(10);
constexpr auto REUSE_AFTER = std::chrono::milliseconds(1000);
constexpr auto GIVE_BACK_AFTER = std::chrono::milliseconds(1500);
constexpr std::size_t MAX_LOANS = 32;

std::string code_point_name(char32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// A snapshot of the core keyboard mapping: symbols per keycode, first group's two levels first.
class Keymap {
public:
    explicit Keymap(Display* d)
    {
        XDisplayKeycodes(d, &_min, &_max);
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(_min), _max - _min + 1, &_per_code);
        if (!syms)
            throw std::runtime_error("cannot read the keyboard mapping");
        _syms.assign(syms, syms + static_cast<std::size_t>(_max - _min + 1) * static_cast<std::size_t>(_per_code));
        XFree(syms);
    }

    KeySym at(int code, int level) const
    {
        if (code < _min || code > _max || level >= _per_code)
            return NoSymbol;
        return _syms[static_cast<std::size_t>(code - _min) * static_cast<std::size_t>(_per_code) + static_cast<std::size_t>(level)];
    }

    // The keycode and level (0 plain, 1 shifted) that give `sym`, preferring the plain level.
    bool find(KeySym sym, int& code, int& level) const
    {
        for (int lv = 0; lv < 2; ++lv) {
            for (int c = _min; c <= _max; ++c) {
                if (at(c, lv) == sym) {
                    code = c;
                    level = lv;
                    return true;
                }
            }
        }
        return false;
    }

    // Keycodes that no key symbol uses, free to borrow: up to `n`, the highest first.
    std::vector<int> spares(std::size_t n) const
    {
        std::vector<int> out;
        for (int c = _max; c >= _min && out.size() < n; --c) {
            bool empty = true;
            for (int lv = 0; lv < _per_code && empty; ++lv)
                empty = at(c, lv) == NoSymbol;
            if (empty)
                out.push_back(c);
        }
        return out;
    }

    int per_code() const { return _per_code; }

private:
    int _min = 0, _max = 0, _per_code = 0;
    std::vector<KeySym> _syms;
};

class X11Synthesizer : public KeystrokeSynthesizer, public std::enable_shared_from_this<X11Synthesizer> {
public:
    ~X11Synthesizer() override
    {
        std::lock_guard lock(_mutex);
        if (_display)
            _give_back(_display.get(), Clock::time_point::max());
    }

    void press_key(int vk) override { _key_by_vk(vk, true); }
    void release_key(int vk) override { _key_by_vk(vk, false); }

    void type_text(const std::string& utf8) override
    {
        std::lock_guard lock(_mutex);
        Display* d = _ensure();
        drain_events(d);
        const Keymap keymap(d);
        const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        std::exception_ptr failure;
        bool borrowed = false;
        const std::u32string text = decode_utf8(utf8);
        try {
            for (std::size_t i = 0; i < text.size(); ++i) {
                char32_t cp = text[i];
                if (cp == U'\r') {
                    if (i + 1 < text.size() && text[i + 1] == U'\n')
                        continue;  // CR LF is one line break
                    cp = U'\n';
                }
                const KeySym sym = cp == U'\n' ? XK_Return : cp == U'\t' ? XK_Tab : keysym_for_code_point(cp);
                const KeySym wanted = sym != NoSymbol ? sym : static_cast<KeySym>(0x01000000 + cp);
                if (Loan* loan = _loan_of(wanted)) {
                    loan->used = Clock::now();
                    _tap(d, static_cast<KeyCode>(loan->code));
                    continue;
                }
                // The keymap was read before this text; a keycode of ours in it may hold another
                // character by now, and ours are all in the loans anyway.
                int code = 0, level = 0;
                if (sym != NoSymbol && keymap.find(sym, code, level) && !_is_lent(code) && (level == 0 || shift)) {
                    if (level == 1)
                        _fake(d, shift, true);
                    _tap(d, static_cast<KeyCode>(code));
                    if (level == 1)
                        _fake(d, shift, false);
                    continue;
                }
                // Not on the keyboard: lend a free keycode the character.
                Loan& loan = _borrow(d, keymap, cp);
                _remap(d, loan.code, keymap.per_code(), wanted);
                loan.sym = wanted;
                loan.used = Clock::now();
                borrowed = true;
                _tap(d, static_cast<KeyCode>(loan.code));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        XSync(d, False);
        if (borrowed)
            _schedule_give_back();
        if (failure)
            std::rethrow_exception(failure);
    }

    PasteChord paste_chord() override
    {
        try {
            std::lock_guard lock(_mutex);
            Display* d = _ensure();
            drain_events(d);
            const std::optional<WindowClass> focused = focused_window_class(d);
            if (focused && is_terminal_class(focused->instance, focused->class_name))
                return PasteChord::CtrlShiftV;
        } catch (const std::exception&) {
            // No display: the keys that follow fail with the reason.
        }
        return PasteChord::CtrlV;
    }

private:
    struct Loan {
        int code;
        KeySym sym;
        Clock::time_point used;
    };

    bool _is_lent(int code) const
    {
        return std::any_of(_loans.begin(), _loans.end(), [&](const Loan& l) { return l.code == code; });
    }

    Loan* _loan_of(KeySym sym)
    {
        for (Loan& l : _loans)
            if (l.sym == sym)
                return &l;
        return nullptr;
    }

    // A keycode to lend: a free one, else the loan unused for longest, once REUSE_AFTER has
    // passed since its last key.
    Loan& _borrow(Display*, const Keymap& keymap, char32_t cp)
    {
        if (_loans.size() < MAX_LOANS) {
            for (int code : keymap.spares(MAX_LOANS + _loans.size())) {
                if (!_is_lent(code)) {
                    _loans.push_back({code, NoSymbol, Clock::time_point{}});
                    return _loans.back();
                }
            }
        }
        if (_loans.empty())
            throw std::runtime_error("cannot type " + code_point_name(cp) + ": the keyboard has no free keycode");
        Loan& oldest = *std::min_element(_loans.begin(), _loans.end(),
                                         [](const Loan& a, const Loan& b) { return a.used < b.used; });
        std::this_thread::sleep_until(oldest.used + REUSE_AFTER);
        return oldest;
    }

    void _schedule_give_back()
    {
        std::weak_ptr<X11Synthesizer> self = weak_from_this();
        // Detached, and holding no reference: a synthesizer that is gone gives its keycodes back
        // itself.
        std::thread([self] {
            std::this_thread::sleep_for(GIVE_BACK_AFTER);
            if (auto me = self.lock()) {
                std::lock_guard lock(me->_mutex);
                if (me->_display)
                    me->_give_back(me->_display.get(), Clock::now() - REUSE_AFTER);
            }
        }).detach();
    }

    // Gives back the keycodes last used before `unused_since`, where they still hold our
    // character (another program may have remapped them meanwhile).
    void _give_back(Display* d, Clock::time_point unused_since)
    {
        const Keymap keymap(d);
        for (auto it = _loans.begin(); it != _loans.end();) {
            if (it->used > unused_since) {
                ++it;
                continue;
            }
            if (it->sym != NoSymbol && keymap.at(it->code, 0) == it->sym) {
                try {
                    _remap(d, it->code, keymap.per_code(), NoSymbol);
                } catch (...) {
                    // Left mapped; nothing else depends on it.
                }
            }
            it = _loans.erase(it);
        }
        XSync(d, False);
    }

private:
    Display* _ensure()
    {
        if (!_display) {
            DisplayPtr d = open_display("keystroke synthesizer");
            int event = 0, error = 0, major = 0, minor = 0;
            if (!XTestQueryExtension(d.get(), &event, &error, &major, &minor))
                throw std::runtime_error("keystroke synthesizer: the X server has no XTest extension");
            _display = std::move(d);
        }
        return _display.get();
    }

    void _key_by_vk(int vk, bool down)
    {
        std::lock_guard lock(_mutex);
        Display* d = _ensure();
        KeyCode code = 0;
        if (const auto sym = keysym_for_vk(vk))
            code = XKeysymToKeycode(d, *sym);
        if (!code) {
            if (const auto pos = keycode_for_vk_position(vk))
                code = static_cast<KeyCode>(*pos);
        }
        if (!code)
            throw std::runtime_error("no key on this keyboard for virtual-key code " + std::to_string(vk));
        _fake(d, code, down);
        XSync(d, False);
    }

    static void _fake(Display* d, KeyCode code, bool down)
    {
        if (!XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime))
            throw std::runtime_error("the X server did not accept a synthetic key event");
    }

    static void _tap(Display* d, KeyCode code)
    {
        _fake(d, code, true);
        _fake(d, code, false);
    }

    static void _remap(Display* d, int code, int per_code, KeySym sym)
    {
        std::vector<KeySym> syms(static_cast<std::size_t>(per_code), sym);
        ErrorTrap trap;
        XChangeKeyboardMapping(d, code, per_code, syms.data(), 1);
        if (int err = trap.sync(d))
            throw std::runtime_error("cannot remap a keycode for typing: " + error_text(d, err));
        if (sym != NoSymbol)
            std::this_thread::sleep_for(REMAP_PAUSE);
    }

    std::mutex _mutex;
    DisplayPtr _display;
    std::vector<Loan> _loans;  // keycodes lent to characters and not given back yet
};

}  // namespace

std::shared_ptr<KeystrokeSynthesizer> make_synthesizer()
{
    return std::make_shared<X11Synthesizer>();
}

}  // namespace talvoro::x11
