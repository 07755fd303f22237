// The hotkey manager's rules, driven through a listener the test controls and a key state it
// sets: parsing, key tokens, firing, auto-repeat, lost releases, the dispatcher.
#include "fake_platform.h"
#include "hotkey.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <pthread.h>
#include <random>
#include <thread>

using namespace talvoro;
using talvoro::test::FakePlatform;

namespace {

KeyIdentity mod(Modifier m) { return KeyIdentity::of_modifier(m); }
KeyIdentity letter(char upper) { return KeyIdentity::of_character(upper, std::string(1, static_cast<char>(upper + 32))); }
KeyIdentity named(const char* name) { return KeyIdentity::of_named(name); }

const KeyIdentity CTRL = mod(Modifier::CtrlL);
const KeyIdentity ALT = mod(Modifier::AltL);
const KeyIdentity SHIFT = mod(Modifier::ShiftL);
const KeyIdentity W = letter('W');

TokenSet tokens(std::initializer_list<const char*> list)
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
    std::vector<std::string> wait(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5))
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

}  // namespace

// ---- parsing ----

TEST(ParseCombo, SpellingsOfTheSameCombo)
{
    const TokenSet caw = tokens({"ctrl", "alt", "w"});
    for (const char* combo : {"Ctrl + Alt + W", "CTRL+alt+w", "control+option+w", "w+alt+ctrl", "ctrl+alt+w+ctrl",
                              "ctl+opt+w", "ctrl++alt+w", "+ctrl+alt+w+"})
        EXPECT_EQ(parse_combo(QString::fromUtf8(combo)), caw) << combo;
}

TEST(ParseCombo, AliasesAndEmptyCombos)
{
    struct Case {
        const char* combo;
        TokenSet want;
    };
    const Case cases[] = {
        {"", {}},
        {"+", {}},
        {"++ +", {}},
        {"windows+super+cmd+meta", tokens({"win"})},
        {"esc", tokens({"escape"})},
        {"Return+shift", tokens({"enter", "shift"})},
        {"ctrl+F5", tokens({"ctrl", "f5"})},
        {"ctrl+page_up", tokens({"ctrl", "page_up"})},
        // Other whitespace survives the space removal and is trimmed by normalisation.
        {"ctrl+\tw", tokens({"ctrl", "w"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_combo(QString::fromUtf8(c.combo)), c.want) << c.combo;
}

TEST(NormalizeToken, TrimsLowersAndReplacesAliases)
{
    EXPECT_EQ(normalize_token(QStringLiteral("  Meta ")), QStringLiteral("win"));
    EXPECT_EQ(normalize_token(QStringLiteral("OPTION")), QStringLiteral("alt"));
    EXPECT_EQ(normalize_token(QStringLiteral("\tReturn\n")), QStringLiteral("enter"));
    EXPECT_EQ(normalize_token(QStringLiteral("Home")), QStringLiteral("home"));
    EXPECT_EQ(_ALIASES.size(), 10u);
}

// ---- key tokens ----

TEST(KeyToken, EveryModifierIdentity)
{
    const std::pair<Modifier, const char*> cases[] = {
        {Modifier::Ctrl, "ctrl"},   {Modifier::CtrlL, "ctrl"},   {Modifier::CtrlR, "ctrl"},
        {Modifier::Alt, "alt"},     {Modifier::AltL, "alt"},     {Modifier::AltR, "alt"},
        {Modifier::AltGr, "alt"},   {Modifier::Shift, "shift"},  {Modifier::ShiftL, "shift"},
        {Modifier::ShiftR, "shift"}, {Modifier::Cmd, "win"},     {Modifier::CmdL, "win"},
        {Modifier::CmdR, "win"},
    };
    for (const auto& [m, want] : cases)
        EXPECT_EQ(_token(mod(m)), QString::fromUtf8(want)) << want;
}

TEST(KeyToken, NamedAndCharacterKeys)
{
    struct Case {
        KeyIdentity key;
        std::optional<QString> want;
        const char* what;
    };
    const Case cases[] = {
        {named("escape"), QStringLiteral("escape"), "named key"},
        {named("F5"), QStringLiteral("f5"), "named key, lower-cased"},
        {named(""), std::nullopt, "named key without a name"},
        // With Ctrl held the W key reports the control character 0x17; the code still says w.
        {KeyIdentity::of_character(0x57, "\x17"), QStringLiteral("w"), "letter under Ctrl"},
        {KeyIdentity::of_character(0x30, ")"), QStringLiteral("0"), "top-row digit"},
        {KeyIdentity::of_character(0x65, "5"), QStringLiteral("5"), "keypad 5"},
        {KeyIdentity::of_character(0x60, ""), QStringLiteral("0"), "keypad 0 without a character"},
        {KeyIdentity::of_character(0xBA, ";"), QStringLiteral(";"), "punctuation by its character"},
        {KeyIdentity::of_character(std::nullopt, "\xC3\x89"), QStringLiteral("\u00e9"), "É lower-cased"},
        {KeyIdentity::of_character(0xE5, ""), std::nullopt, "a key with neither"},
        {KeyIdentity::of_character(std::nullopt, ""), std::nullopt, "nothing at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_token(c.key), c.want) << c.what;
}

TEST(KeyToken, VirtualKeyCodesOfTokens)
{
    struct Case {
        const char* token;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"ctrl", {17}}, {"alt", {18}}, {"shift", {16}}, {"win", {91, 92}}, {"space", {32}},
        {"escape", {27}}, {"enter", {13}}, {"tab", {9}}, {"a", {65}}, {"z", {90}}, {"0", {48}},
        {"9", {57}}, {"f", {70}}, {"f1", {112}}, {"f24", {135}}, {"f01", {112}}, {"f25", {}},
        {"f0", {}}, {"f1x", {}}, {"f99999999999999999999", {}}, {"home", {}}, {";", {}},
        {"\xC3\xA9", {}}, {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_vks_for(QString::fromUtf8(c.token)), c.want) << c.token;
}

TEST(KeyToken, PhysicalStateOfATokenWithTwoCodes)
{
    test::FakeKeyState keys;
    EXPECT_EQ(_physically_down(QStringLiteral("home"), keys), std::nullopt) << "no code: undetermined";
    keys.set(91, false);
    keys.set(92, true);
    EXPECT_EQ(_physically_down(QStringLiteral("win"), keys), true) << "either code down counts";
    keys.set(92, false);
    EXPECT_EQ(_physically_down(QStringLiteral("win"), keys), false);
    keys.set(92, std::nullopt);
    EXPECT_EQ(_physically_down(QStringLiteral("win"), keys), std::nullopt) << "a failed query is undetermined";
}

// ---- firing ----

TEST(HotkeyManager, FiresOnceInAnyOrderAndNotOnAutoRepeat)
{
    std::vector<KeyIdentity> keys = {CTRL, ALT, W};
    std::sort(keys.begin(), keys.end(), [](const KeyIdentity& a, const KeyIdentity& b) { return *_token(a) < *_token(b); });
    int orders = 0;
    do {
        Rig rig("ctrl+alt+w");
        for (const auto& k : keys)
            rig.press(k);
        for (int i = 0; i < 5; ++i)
            rig.press(keys.back());  // auto-repeat of the last key
        rig.press(CTRL);            // and of another
        rig.release(W);
        EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"})) << "order " << orders;
        ++orders;
    } while (std::next_permutation(keys.begin(), keys.end(),
                                   [](const KeyIdentity& a, const KeyIdentity& b) { return *_token(a) < *_token(b); }));
    EXPECT_EQ(orders, 6);
}

TEST(HotkeyManager, PressingTheLastKeyAgainFiresAgain)
{
    Rig rig("ctrl+alt+w");
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    rig.release(W);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(3), (std::vector<std::string>{"A", "D", "A"}));
}

TEST(HotkeyManager, ExtraHeldKeysDoNotPreventTheCombo)
{
    Rig rig("ctrl+alt+w");
    rig.press(CTRL);
    rig.press(SHIFT);
    rig.press(ALT);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(1), (std::vector<std::string>{"A"}));
}

TEST(HotkeyManager, AnyControlIdentityAltGrAndKeypadDigits)
{
    Rig rig("ctrl+alt+5");
    rig.press(mod(Modifier::CtrlR));
    rig.press(mod(Modifier::AltGr));
    rig.press(KeyIdentity::of_character(0x65, "5"));  // keypad 5
    rig.release(mod(Modifier::Ctrl));                 // the generic identity releases it
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"}));
}

TEST(HotkeyManager, ReleasesOutsideTheComboOrOfUntrackedKeysChangeNothing)
{
    Rig rig("ctrl+alt+w");
    rig.release(W);  // never pressed
    rig.press(SHIFT);
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    rig.release(SHIFT);  // not required: the combo stays active
    rig.press(W);        // so this repeat does not fire
    rig.release(ALT);
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"}));
}

TEST(HotkeyManager, ToggleModeQueuesNoDeactivate)
{
    Rig rig("ctrl+alt+w", /*with_deactivate=*/false);
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    rig.release(W);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "A"}));
}

TEST(HotkeyManager, EmptyAndUnknownCombosNeverFire)
{
    for (const char* combo : {"", "+", "ctrl+bogus", "ctrl+\t"}) {
        Rig rig(combo);
        for (const auto& k : {CTRL, ALT, W, named("home"), SHIFT})
            rig.press(k);
        rig.release(CTRL);
        EXPECT_TRUE(rig.calls.quiet().empty()) << combo;
    }
    // An unknown token fires only when a key of that name exists (the names are the
    // listener's); the presses above queued nothing before it.
    Rig named_rig("ctrl+bogus");
    named_rig.press(CTRL);
    named_rig.press(ALT);
    named_rig.press(named("Bogus"));
    EXPECT_EQ(named_rig.calls.wait(1), (std::vector<std::string>{"A"}));
}

// ---- lost releases ----

TEST(HotkeyManager, LostReleasesHealOnTheNextPress)
{
    Rig rig("ctrl+alt+w");
    auto& keys = *rig.platform.keys;
    keys.set(17, true);
    keys.set(18, true);
    keys.set(87, true);
    rig.press(CTRL);
    rig.press(ALT);
    rig.press(W);
    // The releases of alt and w are lost: the system says they are up, no event came.
    keys.set(18, false);
    keys.set(87, false);
    rig.press(CTRL);  // drops alt and w, clears the active flag, queues deactivate, does not fire
    EXPECT_EQ(rig.calls.wait(2), (std::vector<std::string>{"A", "D"}));
    keys.set(18, true);
    keys.set(87, true);
    rig.press(ALT);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(3), (std::vector<std::string>{"A", "D", "A"}));
}

TEST(HotkeyManager, TheKeyBeingPressedIsNeverDropped)
{
    Rig rig("ctrl+alt+w");
    rig.platform.keys->fallback = false;  // the system claims every key is up
    rig.press(CTRL);
    rig.press(ALT);                       // drops ctrl (up), keeps alt (being pressed)
    rig.platform.keys->set(18, true);     // alt really is held now
    rig.press(CTRL);
    rig.platform.keys->set(17, true);
    rig.press(W);
    EXPECT_EQ(rig.calls.wait(1), (std::vector<std::string>{"A"}));
}

TEST(HotkeyManager, KeysWithoutCodesAndUndeterminedKeysAreNeverDropped)
{
    // "home" has no code, so it stays tracked although the system claims every key is up.
    Rig rig("ctrl+home");
    rig.platform.keys->fallback = false;
    rig.press(named("home"));
    rig.press(CTRL);
    EXPECT_EQ(rig.calls.wait(1), (std::vector<std::string>{"A"}));

    // Undetermined state (the default of the fake, as on a system without the query): no key
    // is forgotten, and only release events end the combo.
    Rig blind("ctrl+alt+w");
    blind.press(CTRL);
    blind.press(ALT);
    blind.press(W);
    blind.press(CTRL);
    blind.press(W);
    blind.release(ALT);
    EXPECT_EQ(blind.calls.wait(2), (std::vector<std::string>{"A", "D"}));
}

// ---- the dispatcher ----

TEST(HotkeyManager, CallbacksRunInOrderOnTheDispatcherThread)
{
    Rig rig("ctrl+w");
    for (int i = 0; i < 3; ++i) {
        rig.press(CTRL);
        rig.press(W);
        rig.release(W);
        rig.release(CTRL);
    }
    EXPECT_EQ(rig.calls.wait(6), (std::vector<std::string>{"A", "D", "A", "D", "A", "D"}));
    for (const auto& name : rig.calls.threads)
        EXPECT_EQ(name, "hotkey-dispatch");
}

TEST(HotkeyManager, AFailingCallbackIsReportedAndLaterOnesRun)
{
    FakePlatform platform;
    Calls calls;
    std::atomic<int> failures{0};
    HotkeyManager manager(QStringLiteral("ctrl+w"),
                          [&] {
                              if (failures++ == 0)
                                  throw std::runtime_error("boom");
                              calls.record("A")();
                          },
                          calls.record("D"), platform);
    testing::internal::CaptureStdout();
    manager.start();
    auto& l = *platform.last_listener;
    l.on_press(CTRL);
    l.on_press(W);
    l.on_release(W);
    l.on_press(W);
    const auto log = calls.wait(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, (std::vector<std::string>{"D", "A"}));
    EXPECT_EQ(out, "[hotkey] callback error: boom\n");
}

TEST(HotkeyManager, StopLetsQueuedCallbacksRunAndQueuesNoMore)
{
    FakePlatform platform;
    Calls calls;
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false, entered = false;
    HotkeyManager manager(QStringLiteral("ctrl+w"),
                          [&] {
                              std::unique_lock lock(gate_mutex);
                              entered = true;
                              gate_cv.notify_all();
                              gate_cv.wait(lock, [&] { return open; });
                              calls.record("A")();
                          },
                          calls.record("D"), platform);
    manager.start();
    auto* listener = platform.last_listener;
    listener->on_press(CTRL);
    listener->on_press(W);
    {
        std::unique_lock lock(gate_mutex);
        gate_cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered; });
    }
    listener->on_release(W);  // queued behind the blocked activation
    manager.stop();
    EXPECT_FALSE(listener->started);
    // Handlers reached after stop queue nothing.
    manager._on_press(W);
    manager._on_release(CTRL);
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_cv.notify_all();
    EXPECT_EQ(calls.wait(2), (std::vector<std::string>{"A", "D"}));
}

TEST(HotkeyManager, StopTwiceOrBeforeStartOnlyClearsTheState)
{
    FakePlatform platform;
    Calls calls;
    HotkeyManager manager(QStringLiteral("ctrl+w"), calls.record("A"), calls.record("D"), platform);
    manager.stop();  // before start
    manager.start();
    auto* listener = platform.last_listener;
    listener->on_press(CTRL);
    listener->on_press(W);
    manager.stop();
    manager.stop();
    EXPECT_EQ(listener->stops, 1);
    EXPECT_EQ(calls.wait(1), (std::vector<std::string>{"A"}));
    // A stopped manager is not started again.
    manager.start();
    EXPECT_EQ(platform.last_listener, listener);
}

TEST(HotkeyManager, AListenerThatCannotStartFailsStart)
{
    FakePlatform platform;
    platform.fail_listener_start = true;
    HotkeyManager manager(QStringLiteral("ctrl+w"), [] {}, nullptr, platform);
    EXPECT_THROW(manager.start(), std::runtime_error);
    manager.stop();
}

// ---- random sequences against a model of the rules ----

namespace {

// The rules, written as plainly as possible: what a correct manager queues for each event.
struct Model {
    TokenSet required, tracked;
    bool active = false;
    std::vector<std::string> log;

    void press(const QString& t, const std::set<QString>& physical, const std::set<QString>& has_code)
    {
        for (auto it = tracked.begin(); it != tracked.end();) {
            if (*it != t && has_code.count(*it) && !physical.count(*it)) {
                if (active && required.count(*it)) {
                    active = false;
                    log.push_back("D");
                }
                it = tracked.erase(it);
            } else {
                ++it;
            }
        }
        tracked.insert(t);
        if (!active && std::includes(tracked.begin(), tracked.end(), required.begin(), required.end())) {
            active = true;
            log.push_back("A");
        }
    }
    void release(const QString& t)
    {
        if (active && required.count(t)) {
            active = false;
            log.push_back("D");
        }
        tracked.erase(t);
    }
};

}  // namespace

TEST(HotkeyManager, RandomSequencesWithLostReleasesNeverStickOrDoubleFire)
{
    struct Key {
        KeyIdentity id;
        QString token;
        int vk;  // 0: none
    };
    const std::vector<Key> keys = {
        {CTRL, "ctrl", 17}, {ALT, "alt", 18}, {W, "w", 87}, {SHIFT, "shift", 16}, {letter('X'), "x", 88},
        {named("home"), "home", 0},
    };
    const TokenSet required = tokens({"ctrl", "alt", "w"});
    std::set<QString> has_code;
    for (const auto& k : keys)
        if (k.vk)
            has_code.insert(k.token);

    std::mt19937 rng(20240601);
    constexpr int SEQUENCES = 5000;
    constexpr int EVENTS = 40;
    for (int seq = 0; seq < SEQUENCES; ++seq) {
        FakePlatform platform;
        std::set<QString> physical;
        platform.keys->answer = [&](int vk, std::size_t) -> std::optional<bool> {
            for (const auto& k : keys)
                if (k.vk == vk)
                    return physical.count(k.token) > 0;
            return std::nullopt;
        };
        Calls calls;
        HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), calls.record("D"), platform);
        manager.start();
        auto* l = platform.last_listener;
        Model model{required, {}, false, {}};
        bool held_since_fire = false;  // every required key physically down since the last A

        auto check = [&](const char* when) {
            const auto log = calls.wait(model.log.size());
            ASSERT_EQ(log, model.log) << "sequence " << seq << " " << when;
        };
        auto press = [&](const Key& k) {
            physical.insert(k.token);
            const std::size_t before = model.log.size();
            model.press(k.token, physical, has_code);
            l->on_press(k.id);
            for (std::size_t i = before; i < model.log.size(); ++i) {
                if (model.log[i] == "A") {
                    ASSERT_FALSE(held_since_fire) << "fired twice in one hold, sequence " << seq;
                    for (const auto& t : required)
                        ASSERT_TRUE(physical.count(t)) << "fired while " << t.toStdString() << " was up";
                    held_since_fire = true;
                }
            }
        };
        auto release = [&](const Key& k, bool delivered) {
            physical.erase(k.token);
            if (required.count(k.token))
                held_since_fire = false;
            if (delivered) {
                model.release(k.token);
                l->on_release(k.id);
            }
        };

        for (int e = 0; e < EVENTS && !testing::Test::HasFatalFailure(); ++e) {
            const Key& k = keys[rng() % keys.size()];
            const int roll = static_cast<int>(rng() % 10);
            if (roll < 5) {
                press(k);  // a press, or an auto-repeat when already down
            } else if (roll < 9) {
                if (physical.count(k.token))
                    release(k, rng() % 4 != 0);  // one release in four is lost
            } else {
                release(k, true);  // an extra release, as xdotool sends
            }
        }
        check("after the random events");
        if (testing::Test::HasFatalFailure())
            return;

        // Never stuck: let go of everything (losing some releases), then press the combo again.
        for (const auto& k : keys)
            if (physical.count(k.token))
                release(k, rng() % 2 == 0);
        std::vector<Key> combo = {keys[0], keys[1], keys[2]};
        std::shuffle(combo.begin(), combo.end(), rng);
        const std::size_t before = model.log.size();
        for (const auto& k : combo)
            press(k);
        check("after pressing the combo again");
        ASSERT_EQ(model.log.back(), "A") << "the combo is stuck after sequence " << seq;
        ASSERT_EQ(std::count(model.log.begin() + static_cast<std::ptrdiff_t>(before), model.log.end(), "A"), 1);
        // Activations and deactivations alternate, starting with an activation.
        for (std::size_t i = 0; i < model.log.size(); ++i)
            ASSERT_EQ(model.log[i], i % 2 == 0 ? "A" : "D") << "sequence " << seq << " call " << i;
        manager.stop();
    }
}
