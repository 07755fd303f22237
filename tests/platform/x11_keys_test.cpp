// The X11 keyboard facilities on a real X server: xdotool presses reach the XInput2 listener as
// the identities (and so the tokens) the Windows hook would give, XQueryKeymap follows
// keydown/keyup, and the hotkey manager fires from real key events and heals lost releases
// from the server's key state; the layout says what a chord types.
#include "call_log.h"
#include "fake_platform.h"
#include "hotkey.h"
#include "layout_clash.h"
#include "platform.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

void xdotool(const std::string& args)
{
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

class X11Keys : public test::X11PlatformTest {};

// Tokens the listener reported, "+ctrl" for a press and "-ctrl" for a release.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::vector<int> codes;  // the virtual-key code of each entry of `log`

    KeyHandler handler(char sign)
    {
        return [this, sign](const KeyIdentity& key) {
            const auto token = _token(key);
            std::lock_guard lock(mutex);
            log.push_back(sign + (token ? token->toStdString() : std::string("(none)")));
            codes.push_back(key.vk.value_or(-1));
            changed.notify_all();
            return false;
        };
    }
    std::vector<std::string> wait(std::size_t n)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return log.size() >= n; });
        return log;
    }
    // Waits until `entry` has been reported.
    void wait_for(const std::string& entry)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return std::find(log.begin(), log.end(), entry) != log.end(); });
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        log.clear();
        codes.clear();
    }
};

using Calls = test::CallLog;

using Log = std::vector<std::string>;

}  // namespace

TEST_F(X11Keys, XdotoolKeysArriveAsTheirTokens)
{
    Seen seen;
    auto listener = platform->make_keyboard_listener(seen.handler('+'), seen.handler('-'));
    listener->start();
    struct Case {
        const char* command;  // xdotool arguments
        Log want;             // presses in order; every pressed key is released afterwards
    };
    const Case cases[] = {
        {"key ctrl+alt+w", {"+ctrl", "+alt", "+w"}},
        {"key super+x", {"+win", "+x"}},
        {"key shift+a", {"+shift", "+a"}},
        {"key Escape", {"+escape"}},
        {"key Return", {"+enter"}},
        {"key space", {"+space"}},
        {"key Tab", {"+tab"}},
        {"key F5", {"+f5"}},
        {"key F12", {"+f12"}},
        // KP_5 needs NumLock, which xdotool presses first; either way the key counts as 5.
        {"key KP_5", {"+num_lock", "+5"}},
        {"key KP_Begin", {"+5"}},
        {"key 7", {"+7"}},
        {"key Home", {"+home"}},
        {"key Up", {"+up"}},
        {"key Delete", {"+delete"}},
        {"key semicolon", {"+;"}},
    };
    for (const Case& c : cases) {
        seen.clear();
        xdotool(c.command);
        // Each press has its release; xdotool may send extra releases, so only presses are
        // compared one to one and every pressed key must also have been released.
        const Log log = seen.wait(c.want.size() * 2);
        Log presses, releases;
        for (const auto& e : log)
            (e[0] == '+' ? presses : releases).push_back(e);
        EXPECT_EQ(presses, c.want) << c.command;
        for (const auto& p : c.want)
            EXPECT_NE(std::find(releases.begin(), releases.end(), "-" + p.substr(1)), releases.end())
                << c.command << ": no release of " << p;
    }
    listener->stop();
    listener->stop();  // a second stop is harmless
}

TEST_F(X11Keys, RightHandModifiersKeepTheirOwnCodes)
{
    Seen seen;
    auto listener = platform->make_keyboard_listener(seen.handler('+'), seen.handler('-'));
    listener->start();
    struct Case {
        const char* key;
        const char* token;
        int vk;  // the right-hand code the Windows hook reports
    };
    const Case cases[] = {
        {"Control_R", "+ctrl", 0xA3}, {"Alt_R", "+alt", 0xA5}, {"Shift_R", "+shift", 0xA1}, {"Super_R", "+win", 0x5C},
        {"ISO_Level3_Shift", "+altgr", 0xA5},  // AltGr
    };
    for (const Case& c : cases) {
        seen.clear();
        // xdotool may press the left-hand key as well, as the modifier of the symbol it sends.
        // F12 comes last: once its release is in, so is all that xdotool sent for the key, extra
        // events included, since the X server keeps their order.
        xdotool(std::string("keydown ") + c.key + " keyup " + c.key + " key F12");
        seen.wait_for("-f12");
        std::lock_guard lock(seen.mutex);
        const auto sentinel = static_cast<std::size_t>(std::find(seen.log.begin(), seen.log.end(), "+f12") - seen.log.begin());
        bool right_seen = false;
        for (std::size_t i = 0; i < sentinel; ++i) {
            EXPECT_EQ(seen.log[i].substr(1), std::string(c.token).substr(1)) << c.key;
            right_seen = right_seen || (seen.log[i] == c.token && seen.codes[i] == c.vk);
        }
        EXPECT_TRUE(right_seen) << c.key << " was not reported with code " << c.vk;
    }
    listener->stop();
}

TEST_F(X11Keys, KeyStateFollowsKeydownAndKeyup)
{
    auto keys = platform->key_state();
    struct Case {
        const char* key;
        int vk;
    };
    const Case cases[] = {
        {"ctrl", 17}, {"Control_R", 17}, {"alt", 18}, {"shift", 16}, {"Super_L", 91}, {"w", 87},
        {"space", 32}, {"F1", 112}, {"Escape", 27},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keys->is_down(c.vk), std::optional<bool>(false)) << c.key << " before";
        xdotool(std::string("keydown ") + c.key);
        EXPECT_EQ(keys->is_down(c.vk), std::optional<bool>(true)) << c.key << " held";
        xdotool(std::string("keyup ") + c.key);
        EXPECT_EQ(keys->is_down(c.vk), std::optional<bool>(false)) << c.key << " released";
    }
    // A code that no key of this keyboard produces is a key nobody holds.
    EXPECT_EQ(keys->is_down(0xE5), std::optional<bool>(false));
}

// Presses ctrl+alt+w as a hand does: the keys stay down until `seen` has waited for what the press
// fires. A chord sent in one go can be over before the listener reads its first event on a busy
// machine, and the manager then finds the keys already up in the server's key state, as it must
// (that is how it heals lost releases).
void press_combo(const std::function<void()>& seen)
{
    xdotool("keydown ctrl keydown alt keydown w");
    seen();
    xdotool("keyup w keyup alt keyup ctrl");
}

TEST_F(X11Keys, PushToTalkFiresOnceThroughAutoRepeatAndExtraReleases)
{
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), calls.record("D"), *platform);
    manager.start();
    press_combo([&] { EXPECT_EQ(calls.wait(1), (Log{"A"})); });
    EXPECT_EQ(calls.wait(2), (Log{"A", "D"}));

    xdotool("keydown ctrl keydown alt keydown w");
    EXPECT_EQ(calls.wait(3), (Log{"A", "D", "A"}));
    std::this_thread::sleep_for(800ms);  // past the server's auto-repeat delay
    xdotool("keydown w keydown w keydown w");  // presses of a held key, as auto-repeat sends
    xdotool("keyup w keyup alt keyup ctrl");
    xdotool("keyup w keyup ctrl");  // extra releases
    // A last full press is the sentinel: nothing else may have come before it.
    press_combo([&] { calls.wait(5); });
    EXPECT_EQ(calls.wait(6), (Log{"A", "D", "A", "D", "A", "D"}));
    manager.stop();
}

TEST_F(X11Keys, ToggleModeFiresOncePerFullPress)
{
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), nullptr, *platform);
    manager.start();
    press_combo([&] { calls.wait(1); });
    press_combo([&] {
        calls.wait(2);
        xdotool("keydown w");  // a press of the held key, as auto-repeat sends
    });
    EXPECT_EQ(calls.wait(2), (Log{"A", "A"}));
    manager.stop();
    // After stop no key reaches it any more; a fresh manager is the sentinel.
    Calls after;
    HotkeyManager next(QStringLiteral("ctrl+alt+w"), after.record("A"), nullptr, *platform);
    next.start();
    press_combo([&] { after.wait(1); });
    EXPECT_EQ(after.wait(1), (Log{"A"}));
    EXPECT_EQ(calls.log, (Log{"A", "A"}));
    next.stop();
}

// Real key state, events injected by the test: the releases the server saw never reach the
// manager, as when Windows drops a slow hook's events.
class InjectedEvents : public Platform {
public:
    explicit InjectedEvents(Platform& real) : _real(real) {}
    const char* name() const override { return "injected"; }
    bool has_keyboard() const override { return true; }
    std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler p, KeyHandler r) override
    {
        auto l = std::make_unique<test::FakeListener>(std::move(p), std::move(r));
        listener = l.get();
        return l;
    }
    std::shared_ptr<KeyState> key_state() override { return _real.key_state(); }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return nullptr; }
    std::shared_ptr<ClipboardText> clipboard() override { return nullptr; }
    std::shared_ptr<Beeper> beeper() override { return nullptr; }
    std::shared_ptr<WindowStyle> window_style() override { return nullptr; }
    test::FakeListener* listener = nullptr;

private:
    Platform& _real;
};

TEST_F(X11Keys, ALostReleaseHealsFromTheServersKeyState)
{
    InjectedEvents injected(*platform);
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), calls.record("D"), injected);
    manager.start();
    const KeyIdentity ctrl = KeyIdentity::of_modifier(Modifier::CtrlL, 0xA2);
    const KeyIdentity alt = KeyIdentity::of_modifier(Modifier::AltL, 0xA4);
    const KeyIdentity w = KeyIdentity::of_character(0x57, "w");

    xdotool("keydown ctrl keydown alt keydown w");
    injected.listener->on_press(ctrl);
    injected.listener->on_press(alt);
    injected.listener->on_press(w);
    EXPECT_EQ(calls.wait(1), (Log{"A"}));

    xdotool("keyup w keyup alt");  // released on the server; the events are lost
    injected.listener->on_press(ctrl);  // the next press finds alt and w up
    EXPECT_EQ(calls.wait(2), (Log{"A", "D"}));

    xdotool("keydown alt keydown w");
    injected.listener->on_press(alt);
    injected.listener->on_press(w);
    EXPECT_EQ(calls.wait(3), (Log{"A", "D", "A"}));
    xdotool("keyup w keyup alt keyup ctrl");
    manager.stop();
}

TEST_F(X11Keys, TheLayoutSaysWhatAChordTypes)
{
    const std::shared_ptr<KeyLayout> layout = platform->key_layout();
    ASSERT_NE(layout, nullptr);
    struct Case {
        std::vector<Modifier> modifiers;
        const char* key;
        const char* typed;
    };
    // The US layout of the test server: Shift chooses a level, Ctrl, Alt and Win never do.
    const Case cases[] = {
        {{}, "w", "w"},
        {{Modifier::Shift}, "2", "@"},
        {{}, "@", "@"},  // the 2 key's Shift level
        {{Modifier::Ctrl, Modifier::Alt}, "w", ""},
        {{Modifier::Ctrl}, "@", ""},
        {{Modifier::Cmd}, "d", ""},
        {{Modifier::Alt, Modifier::Shift}, ";", ""},
        {{}, "\xE2\x82\xAC", ""},  // no key of this layout types the euro sign
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout->character_for(c.modifiers, c.key), c.typed) << c.key << " with " << c.modifiers.size();
}

TEST_F(X11Keys, ALayoutThatTypesACharacterWithCtrlAndAltIsToldSoWithAChordThatTypesNothing)
{
    // A keymap whose W key types | with Ctrl and Alt, as Windows layouts with AltGr characters do.
    const char* support = std::getenv("TALVORO_TEST_SUPPORT");
    ASSERT_NE(support, nullptr);
    const std::string file = std::string(support) + "/ctrl_alt_bar.xkb";
    // The later cases of this program find the test server's own layout again, whatever fails here.
    struct UsLayoutAfter {
        ~UsLayoutAfter() { EXPECT_EQ(std::system("setxkbmap -layout us"), 0); }
    } restore;
    ASSERT_EQ(std::system(("xkbcomp -w0 " + file + " \"$DISPLAY\"").c_str()), 0);
    const std::shared_ptr<KeyLayout> layout = platform->key_layout();
    EXPECT_EQ(layout->character_for({Modifier::Ctrl, Modifier::Alt}, "w"), "|");
    EXPECT_EQ(layout->character_for({Modifier::Ctrl}, "w"), "") << "Ctrl alone chooses no level";
    EXPECT_EQ(layout->character_for({Modifier::Ctrl, Modifier::Alt}, "d"), "");
    const QString line = layout_clash(QStringLiteral("ctrl+alt+w"), *layout, QStringLiteral("ctrl+alt+v"));
    EXPECT_TRUE(line.startsWith(QString::fromUtf8("Ctrl+Alt+W types \u201c|\u201d on this keyboard layout")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith("Ctrl+Alt+D types nothing there.")) << line.toStdString();
    ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
    EXPECT_EQ(layout->character_for({Modifier::Ctrl, Modifier::Alt}, "w"), "") << "the layout is asked each time";
}
