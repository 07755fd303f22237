#include "x11_synthesizer.h"

#include "keysym_map.h"
#include "terminal_class.h"
#include "utf8.h"
#include "x11_display.h"
#include "x11_focus.h"
#include "x11_own_keys.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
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
// A client that fetches the changed mapping while the next change is on its way can miss that
// change for good (an Xlib client on a loaded machine lost the character right after the first
// borrowed one when every character had a remap of its own). So all the keycodes a run of text
// needs are lent at once, before its first key, and a remap never follows a key closer than
// REMAP_PAUSE.
constexpr auto REMAP_PAUSE = std::chrono::milliseconds(10);
constexpr auto REUSE_AFTER = std::chrono::milliseconds(1000);
constexpr auto GIVE_BACK_AFTER = std::chrono::milliseconds(1500);
constexpr std::size_t MAX_LOANS = 32;

// "U+4E00" for the symbols of Unicode characters.
std::string symbol_name(KeySym sym)
{
    char buf[24];
    if (sym >= 0x01000000)
        std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(sym - 0x01000000));
    else
        std::snprintf(buf, sizeof buf, "keysym 0x%lx", static_cast<unsigned long>(sym));
    return buf;
}

// A snapshot of the keyboard mapping: the core symbols of every keycode, and the two levels
// (plain, shifted) that each key gives in the keyboard group that is locked now. A key typed
// with the second layout of "us,ru" locked gives its Cyrillic letter, so the keys for a text
// are looked up in that group, not in the first.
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
        _read_group_levels(d);
    }

    KeySym at(int code, int level) const
    {
        if (code < _min || code > _max || level >= _per_code)
            return NoSymbol;
        return _syms[static_cast<std::size_t>(code - _min) * static_cast<std::size_t>(_per_code) + static_cast<std::size_t>(level)];
    }

    // The keycode and level (0 plain, 1 shifted) that give `sym` in the locked group, preferring
    // the plain level.
    bool find(KeySym sym, int& code, int& level) const
    {
        for (int lv = 0; lv < 2; ++lv) {
            for (int c = _min; c <= _max; ++c) {
                if (_typed(c, lv) == sym) {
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
    KeySym _typed(int code, int level) const
    {
        if (_group_levels.empty())
            return at(code, level);  // no XKB map: the core mapping's first group
        return _group_levels[static_cast<std::size_t>(code - _min) * 2 + static_cast<std::size_t>(level)];
    }

    void _read_group_levels(Display* d)
    {
        XkbStateRec state{};
        if (XkbGetState(d, XkbUseCoreKbd, &state) != Success)
            return;
        XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!xkb)
            return;
        _group_levels.assign(static_cast<std::size_t>(_max - _min + 1) * 2, NoSymbol);
        for (int c = std::max(_min, static_cast<int>(xkb->min_key_code)); c <= std::min(_max, static_cast<int>(xkb->max_key_code)); ++c) {
            const int groups = XkbKeyNumGroups(xkb, c);
            if (groups == 0)
                continue;
            // A key with fewer groups than the locked one wraps around, as the server does.
            const int group = state.group < groups ? state.group : state.group % groups;
            const int width = XkbKeyGroupWidth(xkb, c, group);
            for (int lv = 0; lv < 2 && lv < width; ++lv)
                _group_levels[static_cast<std::size_t>(c - _min) * 2 + static_cast<std::size_t>(lv)] =
                    XkbKeySymEntry(xkb, c, lv, group);
        }
        XkbFreeKeyboard(xkb, 0, True);
    }

    int _min = 0, _max = 0, _per_code = 0;
    std::vector<KeySym> _syms;
    std::vector<KeySym> _group_levels;  // two per keycode, in the locked group; empty without XKB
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
        const std::vector<Stroke> strokes = _plan(d, keymap, decode_utf8(utf8));
        // Caps Lock would turn the case of every typed letter around: it is let go for the typing
        // and locked again once the keys are out.
        const bool caps = _caps_locked(d);
        if (caps) {
            XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
            XSync(d, False);
        }
        std::exception_ptr failure;
        try {
            for (std::size_t i = 0; i < strokes.size();) {
                const std::size_t end = _lend_for_run(d, keymap, strokes, i);
                for (; i < end; ++i)
                    _strike(d, strokes[i]);
                // Out before the next remap: keys still in our buffer would reach clients
                // after it, to be read with the keycodes' new characters.
                XSync(d, False);
                _last_key = Clock::now();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        XSync(d, False);
        if (caps) {
            std::this_thread::sleep_until(_last_key + REMAP_PAUSE);
            XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
            XSync(d, False);
        }
        if (!_loans.empty())
            _schedule_give_back();
        if (failure)
            std::rethrow_exception(failure);
    }

    void restore_keyboard() override
    {
        try {
            std::lock_guard lock(_mutex);
            if (!_display || _loans.empty())
                return;
            // Lent keycodes would stay lent after we are gone, and the next start would find
            // fewer free ones.
            Clock::time_point last_use{};
            for (const Loan& l : _loans)
                last_use = std::max(last_use, l.used);
            std::this_thread::sleep_until(last_use + REUSE_AFTER);
            _give_back(_display.get(), Clock::time_point::max());
        } catch (const std::exception&) {
            // The X server is gone: so are its mappings.
        }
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

    std::optional<std::uint64_t> focused_window() override
    {
        try {
            std::lock_guard lock(_mutex);
            Display* d = _ensure();
            drain_events(d);
            if (const std::optional<Window> top = focused_top_window(d))
                return static_cast<std::uint64_t>(*top);
        } catch (const std::exception&) {
            // No display: no window gets keys from us.
        }
        return std::nullopt;
    }

private:
    struct Loan {
        int code;
        KeySym sym;
        Clock::time_point used;
    };

    // One character as keys: a key of the keyboard (with Shift for its second level), or the
    // symbol a borrowed keycode has to give.
    struct Stroke {
        KeyCode code = 0;
        bool shifted = false;
        KeySym borrowed = NoSymbol;
    };

    std::vector<Stroke> _plan(Display* d, const Keymap& keymap, const std::u32string& text) const
    {
        const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
        std::vector<Stroke> out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t cp = text[i];
            if (cp == U'\r') {
                if (i + 1 < text.size() && text[i + 1] == U'\n')
                    continue;  // CR LF is one line break
                cp = U'\n';
            }
            const KeySym sym = cp == U'\n' ? XK_Return : cp == U'\t' ? XK_Tab : keysym_for_code_point(cp);
            // A keycode of ours in the keymap may hold another character by the time its key
            // goes, and ours are all in the loans anyway.
            int code = 0, level = 0;
            if (sym != NoSymbol && keymap.find(sym, code, level) && !_is_lent(code) && (level == 0 || shift))
                out.push_back({static_cast<KeyCode>(code), level == 1, NoSymbol});
            else
                out.push_back({0, false, sym != NoSymbol ? sym : static_cast<KeySym>(0x01000000 + cp)});
        }
        return out;
    }

    void _strike(Display* d, const Stroke& s)
    {
        if (s.borrowed != NoSymbol) {
            Loan* loan = _loan_of(s.borrowed);
            loan->used = Clock::now();
            _tap(d, static_cast<KeyCode>(loan->code));
        } else {
            const KeyCode shift = s.shifted ? XKeysymToKeycode(d, XK_Shift_L) : 0;
            if (shift)
                _fake(d, shift, true);
            _tap(d, s.code);
            if (shift)
                _fake(d, shift, false);
        }
    }

    // Lends keycodes to every borrowed symbol of the run that starts at `from`, in one remap
    // before the run's first key, and returns where the run ends: before the first symbol
    // that no keycode is left for.
    std::size_t _lend_for_run(Display* d, const Keymap& keymap, const std::vector<Stroke>& strokes,
                              std::size_t from)
    {
        std::vector<int> fresh;  // free keycodes nobody has borrowed yet
        for (int code : keymap.spares(MAX_LOANS + _loans.size()))
            if (!_is_lent(code) && _loans.size() + fresh.size() < MAX_LOANS)
                fresh.push_back(code);
        const std::size_t capacity = _loans.size() + fresh.size();

        std::vector<KeySym> run;
        std::size_t end = from;
        for (; end < strokes.size(); ++end) {
            const KeySym sym = strokes[end].borrowed;
            if (sym == NoSymbol || std::find(run.begin(), run.end(), sym) != run.end())
                continue;
            if (run.size() == capacity) {
                if (capacity == 0)
                    throw std::runtime_error("cannot type " + symbol_name(sym) + ": the keyboard has no free keycode");
                break;
            }
            run.push_back(sym);
        }
        std::vector<KeySym> missing;
        for (KeySym sym : run)
            if (!_loan_of(sym))
                missing.push_back(sym);
        if (missing.empty())
            return end;

        // Keycodes for the missing symbols: free ones first, then the loans this run does not
        // need, the one unused for longest first, once REUSE_AFTER has passed since its key.
        for (std::size_t k = 0; k < std::min(fresh.size(), missing.size()); ++k)
            _loans.push_back({fresh[k], NoSymbol, Clock::time_point{}});
        std::vector<Loan*> slots;
        for (Loan& l : _loans)
            if (std::find(run.begin(), run.end(), l.sym) == run.end())
                slots.push_back(&l);
        std::stable_sort(slots.begin(), slots.end(), [](const Loan* a, const Loan* b) { return a->used < b->used; });
        slots.resize(missing.size());
        Clock::time_point ready = _last_key + REMAP_PAUSE;
        for (const Loan* l : slots)
            if (l->sym != NoSymbol)
                ready = std::max(ready, l->used + REUSE_AFTER);
        std::this_thread::sleep_until(ready);

        std::vector<std::pair<int, KeySym>> changes;
        for (std::size_t k = 0; k < slots.size(); ++k)
            changes.emplace_back(slots[k]->code, missing[k]);
        _remap(d, keymap.per_code(), std::move(changes));
        for (std::size_t k = 0; k < slots.size(); ++k)
            slots[k]->sym = missing[k];
        std::this_thread::sleep_for(REMAP_PAUSE);
        return end;
    }

    static bool _caps_locked(Display* d)
    {
        XkbStateRec state{};
        return XkbGetState(d, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    }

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
        std::vector<std::pair<int, KeySym>> changes;
        for (auto it = _loans.begin(); it != _loans.end();) {
            if (it->used > unused_since) {
                ++it;
                continue;
            }
            if (it->sym != NoSymbol && keymap.at(it->code, 0) == it->sym)
                changes.emplace_back(it->code, NoSymbol);
            it = _loans.erase(it);
        }
        try {
            _remap(d, keymap.per_code(), std::move(changes));
        } catch (...) {
            // Left mapped; nothing else depends on them.
        }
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
        note_own_key(code, down);
        if (!XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime))
            throw std::runtime_error("the X server did not accept a synthetic key event");
    }

    static void _tap(Display* d, KeyCode code)
    {
        _fake(d, code, true);
        _fake(d, code, false);
    }

    // Sets each keycode's every level to its symbol: one request for each stretch of adjacent
    // keycodes, sent together. Only our keycodes are written: the server rebuilds a key it is
    // told about from its core symbols, which would strip the other keys of what the layout gives
    // them beyond those.
    static void _remap(Display* d, int per_code, std::vector<std::pair<int, KeySym>> changes)
    {
        if (changes.empty())
            return;
        std::sort(changes.begin(), changes.end());
        ErrorTrap trap;
        for (std::size_t first = 0; first < changes.size();) {
            std::size_t last = first;
            while (last + 1 < changes.size() && changes[last + 1].first == changes[last].first + 1)
                ++last;
            std::vector<KeySym> syms;
            for (std::size_t k = first; k <= last; ++k)
                syms.insert(syms.end(), static_cast<std::size_t>(per_code), changes[k].second);
            XChangeKeyboardMapping(d, changes[first].first, per_code, syms.data(), static_cast<int>(last - first + 1));
            first = last + 1;
        }
        if (int err = trap.sync(d))
            throw std::runtime_error("cannot remap a keycode for typing: " + error_text(d, err));
    }

    std::mutex _mutex;
    DisplayPtr _display;
    std::vector<Loan> _loans;  // keycodes lent to characters and not given back yet
    Clock::time_point _last_key;
};

}  // namespace

std::shared_ptr<KeystrokeSynthesizer> make_synthesizer()
{
    return std::make_shared<X11Synthesizer>();
}

}  // namespace talvoro::x11
