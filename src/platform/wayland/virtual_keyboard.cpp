#include "virtual_keyboard.h"

#include "typing_keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland_session.h"
#include "x11/utf8.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace talvoro::wayland {
namespace {

constexpr uint32_t KEY_RELEASED = 0;  // wl_keyboard's key_state values
constexpr uint32_t KEY_PRESSED = 1;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_V = 0x56;
constexpr std::size_t ROUNDTRIP_EVERY = 64;

uint32_t now_ms()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The text in pieces of at most TypingKeymap::MAX_CHARACTERS different characters.
std::vector<std::u32string> pieces_of(const std::u32string& text)
{
    std::vector<std::u32string> pieces(1);
    std::set<char32_t> seen;
    for (char32_t cp : text) {
        if (!seen.count(cp) && seen.size() == TypingKeymap::MAX_CHARACTERS) {
            pieces.emplace_back();
            seen.clear();
        }
        seen.insert(cp);
        pieces.back() += cp;
    }
    return pieces;
}

class VirtualKeyboard : public KeystrokeSynthesizer {
public:
    VirtualKeyboard(std::shared_ptr<Session> session, zwp_virtual_keyboard_v1* keyboard)
        : _session(std::move(session)), _keyboard(keyboard)
    {
    }

    ~VirtualKeyboard() override
    {
        try {
            _session->run([this] {
                zwp_virtual_keyboard_v1_destroy(_keyboard);
                wl_display_flush(_session->display());
            });
        } catch (const std::exception&) {
        }
    }

    void type_text(const std::string& utf8) override
    {
        const std::u32string text = x11::decode_utf8(utf8);
        _session->run([this, &text] {
            if (const std::optional<TypingKeymap> user = _user_keymap(); user && _types_all(*user, text)) {
                _type(*user, text);
            } else {
                for (const std::u32string& piece : pieces_of(text))
                    _type(TypingKeymap::made_for(piece), piece);
            }
            _session->roundtrip();
        });
    }

    // Only the paste chords are ever sent: Control+V and Control+Shift+V.
    void send_chord(const std::vector<int>& keys) override
    {
        const bool shift = keys == std::vector<int>{VK_CONTROL, VK_SHIFT, VK_V};
        if (!shift && keys != std::vector<int>{VK_CONTROL, VK_V})
            throw std::runtime_error("the Wayland keyboard sends no chord but the paste chord");
        _session->run([this, shift] {
            _paste(shift);
            _session->roundtrip();
        });
    }

    // One key at a time is not needed where whole chords are sent.
    void press_key(int) override { throw std::runtime_error("single keys are not sent on Wayland"); }
    void release_key(int) override { throw std::runtime_error("single keys are not sent on Wayland"); }
    // The focused window's kind cannot be asked on Wayland.
    PasteChord paste_chord() override { return PasteChord::CtrlV; }

private:
    // On the session's thread, as everything below.
    std::optional<TypingKeymap> _user_keymap()
    {
        if (_session->seat_keymap().empty())
            return std::nullopt;
        if (!_user || _user->text() != _session->seat_keymap())
            _user = TypingKeymap::from_text(_session->seat_keymap());
        return _user;
    }

    static bool _types_all(const TypingKeymap& map, const std::u32string& text)
    {
        for (char32_t cp : text)
            if (!map.key_for(cp))
                return false;
        return true;
    }

    void _use(const TypingKeymap& map)
    {
        if (_uploaded == map.text())
            return;
        const std::string& text = map.text();
        const int fd = ::memfd_create("talvoro-keymap", MFD_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
        const std::size_t size = text.size() + 1;  // with its final NUL, as the compositor expects
        const bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                             ::pwrite(fd, text.c_str(), size, 0) == static_cast<ssize_t>(size);
        if (written)
            zwp_virtual_keyboard_v1_keymap(_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
        ::close(fd);
        if (!written)
            throw std::runtime_error("the keymap for typing could not be written");
        _uploaded = text;
    }

    void _tap(KeyPress press)
    {
        if (press.mods)
            zwp_virtual_keyboard_v1_modifiers(_keyboard, press.mods, 0, 0, 0);
        zwp_virtual_keyboard_v1_key(_keyboard, now_ms(), press.key, KEY_PRESSED);
        zwp_virtual_keyboard_v1_key(_keyboard, now_ms(), press.key, KEY_RELEASED);
        if (press.mods)
            zwp_virtual_keyboard_v1_modifiers(_keyboard, 0, 0, 0, 0);
        _session->flush();
    }

    void _type(const TypingKeymap& map, const std::u32string& text)
    {
        _use(map);
        std::size_t sent = 0;
        for (char32_t cp : text) {
            const std::optional<KeyPress> press = map.key_for(cp);
            if (!press)
                throw std::runtime_error("a character that no key of the keymap types");
            _tap(*press);
            // Now and then the compositor catches up, so that neither it nor the window has
            // thousands of keys queued.
            if (++sent % ROUNDTRIP_EVERY == 0)
                _session->roundtrip();
        }
    }

    // With the user's keymap where it has a Latin V, else with one made for the chord.
    void _paste(bool shift)
    {
        std::optional<TypingKeymap> map = _user_keymap();
        std::optional<KeyPress> press = map ? map->paste_key(shift) : std::nullopt;
        if (!press) {
            map = TypingKeymap::made_for(U"v");
            press = map->paste_key(shift);
        }
        if (!press)
            throw std::runtime_error("the keymap made for the paste chord lacks its keys");
        _use(*map);
        _tap(*press);
    }

    std::shared_ptr<Session> _session;
    zwp_virtual_keyboard_v1* _keyboard;
    std::optional<TypingKeymap> _user;
    std::string _uploaded;  // the keymap the compositor has for our keyboard
};

}  // namespace

std::shared_ptr<KeystrokeSynthesizer> make_virtual_keyboard(std::shared_ptr<Session> session)
{
    zwp_virtual_keyboard_v1* keyboard = session->run([&]() -> zwp_virtual_keyboard_v1* {
        if (!session->virtual_keyboard() || !session->seat())
            return nullptr;
        zwp_virtual_keyboard_v1* made = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
            session->virtual_keyboard(), session->seat());
        // A compositor that refuses this client ends the connection here rather than later.
        session->roundtrip();
        return made;
    });
    if (!keyboard)
        return nullptr;
    return std::make_shared<VirtualKeyboard>(std::move(session), keyboard);
}

}  // namespace talvoro::wayland
