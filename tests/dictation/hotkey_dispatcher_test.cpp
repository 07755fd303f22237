// The hotkey manager's dispatcher thread, and random key sequences with lost releases checked
// against a plain model of the rules.
#include "hotkey_rig.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <random>
#include <thread>

using namespace talvoro;
using namespace talvoro::test;

// ---- the dispatcher ----

TEST(HotkeyManager, CallbacksRunInOrderOnTheDispatcherThread)
{
    // W is let go before Ctrl in each round, so its release gives the D and the release of Ctrl
    // adds nothing: three rounds make six calls.
    Rig rig("ctrl+w");
    for (int i = 0; i < 3; ++i) {
        rig.press(CTRL);
        rig.press(W);
        rig.release(W);
        rig.release(CTRL);
    }
    EXPECT_EQ(rig.calls.wait(6), (std::vector<std::string>{"A", "D", "A", "D", "A", "D"}));
    // Read without the mutex, which is fine once the sixth call is in, because no further one is
    // queued. The name has 15 characters, the most that Linux allows for a thread.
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
                              // The counter goes up before the throw, so only the first activation
                              // fails and the second one is recorded.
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
    // Ctrl is still held, so W alone completes the combo again. The failed A was not recorded,
    // which leaves D and A in the log.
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
    // Declared before the manager, as are the platform and the calls: locals are destroyed in
    // reverse order, so the manager goes before what its callbacks use.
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
        // Once entered is set, the dispatcher is known to be blocked inside the activation, so the
        // release below can only wait in the queue.
        gate_cv.wait_for(lock, std::chrono::seconds(60), [&] { return entered; });
    }
    listener->on_release(W);  // queued behind the blocked activation
    // Has to return while the callback is still blocked. If stop waited for the dispatcher, the
    // test would hang, because the gate is opened further down.
    manager.stop();
    EXPECT_FALSE(listener->started);
    // Handlers reached after stop queue nothing.
    manager._on_press(W);
    manager._on_release(CTRL);
    {
        std::lock_guard lock(gate_mutex);
        // Changed under the mutex, so the waiting callback cannot miss it between its check and
        // its sleep.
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
    // A stop before the start must not use the manager up: the start that follows still works.
    manager.stop();  // before start
    manager.start();
    auto* listener = platform.last_listener;
    listener->on_press(CTRL);
    listener->on_press(W);
    // Stopped with the combo held. The expected log has an A and no D, so stopping clears the held
    // keys without calling the deactivation.
    manager.stop();
    manager.stop();
    EXPECT_EQ(listener->stops, 1);
    EXPECT_EQ(calls.wait(1), (std::vector<std::string>{"A"}));
    // A stopped manager is not started again.
    manager.start();
    // The same listener as before means that the second start did not create a new one.
    EXPECT_EQ(platform.last_listener, listener);
}

TEST(HotkeyManager, AListenerThatCannotStartFailsStart)
{
    FakePlatform platform;
    platform.fail_listener_start = true;
    HotkeyManager manager(QStringLiteral("ctrl+w"), [] {}, nullptr, platform);
    EXPECT_THROW(manager.start(), std::runtime_error);
    // After a failed start there is no running listener, and stop has to cope with that.
    manager.stop();
}

// ---- random sequences against a model of the rules ----

namespace {

// The rules, written as plainly as possible: what a correct manager queues for each event.
struct Model {
    // tracked holds the keys believed to be down, going by the events. It can differ from the
    // physical state when a release was lost.
    TokenSet required, tracked;
    bool active = false;
    std::vector<std::string> log;

    void press(const QString& t, const std::set<QString>& physical, const std::set<QString>& has_code)
    {
        for (auto it = tracked.begin(); it != tracked.end();) {
            // Heals lost releases: a tracked key that is physically up is dropped. The key being
            // pressed is exempt, as its own event shows it down, and so is a key without a code,
            // whose state cannot be asked. For example, if the release of Ctrl was lost, pressing
            // W drops Ctrl and the combo does not fire.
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
        // Extra keys do no harm: with Shift also down the set still includes the three required
        // ones. The active flag keeps an auto-repeat from firing again. std::includes needs both
        // ranges sorted.
        if (!active && std::includes(tracked.begin(), tracked.end(), required.begin(), required.end())) {
            active = true;
            log.push_back("A");
        }
    }
    void release(const QString& t)
    {
        // The first required key to go up ends the activation; the others find active already
        // false and log nothing.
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

    // A fixed seed gives the same sequences in each run, so a reported sequence number can be
    // reproduced.
    std::mt19937 rng(20240601);
    constexpr int SEQUENCES = 5000;
    constexpr int EVENTS = 40;
    for (int seq = 0; seq < SEQUENCES; ++seq) {
        FakePlatform platform;
        std::set<QString> physical;
        // Answers from the true state of the keys, which the manager can compare with the events
        // it received.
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
            // Waits for as many calls as the model predicts, then compares the whole log. A failed
            // assertion leaves only this lambda, so the callers look at HasFatalFailure
            // themselves.
            const auto log = calls.wait(model.log.size());
            ASSERT_EQ(log, model.log) << "sequence " << seq << " " << when;
        };
        auto press = [&](const Key& k) {
            // The physical state changes before the event is handled, because the model and the
            // manager both consult it during the press.
            physical.insert(k.token);
            const std::size_t before = model.log.size();
            model.press(k.token, physical, has_code);
            l->on_press(k.id);
            for (std::size_t i = before; i < model.log.size(); ++i) {
                if (model.log[i] == "A") {
                    // A second A is right only if a required key went up in between, even if that
                    // release was lost.
                    ASSERT_FALSE(held_since_fire) << "fired twice in one hold, sequence " << seq;
                    for (const auto& t : required)
                        ASSERT_TRUE(physical.count(t)) << "fired while " << t.toStdString() << " was up";
                    held_since_fire = true;
                }
            }
        };
        auto release = [&](const Key& k, bool delivered) {
            // The key goes up in any case. With delivered false neither the model nor the manager
            // hears of it, and a later press has to find out.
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
            // Half of the events are presses, four in ten release a key that is down, and one in
            // ten sends a release whether the key is down or not.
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
        // Relies on the first three keys being Ctrl, Alt and W. Shuffling lets any of them be the
        // one that completes the combo.
        std::vector<Key> combo = {keys[0], keys[1], keys[2]};
        std::shuffle(combo.begin(), combo.end(), rng);
        const std::size_t before = model.log.size();
        for (const auto& k : combo)
            press(k);
        check("after pressing the combo again");
        ASSERT_EQ(model.log.back(), "A") << "the combo is stuck after sequence " << seq;
        // The D of an activation left over from lost releases may also come after before, so only
        // the A entries are counted.
        ASSERT_EQ(std::count(model.log.begin() + static_cast<std::ptrdiff_t>(before), model.log.end(), "A"), 1);
        // Activations and deactivations alternate, starting with an activation.
        for (std::size_t i = 0; i < model.log.size(); ++i)
            ASSERT_EQ(model.log[i], i % 2 == 0 ? "A" : "D") << "sequence " << seq << " call " << i;
        manager.stop();
    }
}
