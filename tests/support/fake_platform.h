#pragma once
// A platform for tests: a listener the test drives by hand, a key state the test sets, and a
// synthesizer, clipboard and beeper that record what they were asked to do.
#include "platform.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvoro::test {

class FakeListener : public KeyboardListener {
public:
    // Nothing in the class calls the handlers; a test invokes on_press and on_release itself, and
    // they run on the test's thread whether or not the listener was started.
    FakeListener(KeyHandler press, KeyHandler release) : on_press(std::move(press)), on_release(std::move(release)) {}
    void start() override
    {
        // Thrown before the flag is set, so a refused start leaves `started` false.
        if (fail_start)
            throw std::runtime_error("listener refused to start");
        started = true;
    }
    void stop() override
    {
        started = false;
        // Counts every call, including repeated stops and a stop without a start.
        ++stops;
    }

    bool events_waiting() override { return waiting; }

    KeyHandler on_press, on_release;
    bool waiting = false;  // what events_waiting answers
    bool fail_start = false;
    bool started = false;
    int stops = 0;
};

class FakeKeyState : public KeyState {
public:
    std::optional<bool> is_down(int vk) override
    {
        std::lock_guard lock(mutex);
        queries.push_back(vk);
        // Runs with the mutex held, so `answer` must not call set() or is_down() on this object:
        // the mutex isn't recursive. The query is already logged, so the first one gets index 0.
        if (answer)
            return answer(vk, queries.size() - 1);
        const auto it = state.find(vk);
        // An entry holding nullopt still counts as found: after set(65, std::nullopt), code 65 is
        // undetermined even when `fallback` is false.
        if (it != state.end())
            return it->second;
        return fallback;
    }
    void set(int vk, std::optional<bool> down)
    {
        std::lock_guard lock(mutex);
        state[vk] = down;
    }
    std::mutex mutex;
    // When set, answers every query instead of `state`: (code, index of this query).
    std::function<std::optional<bool>(int, std::size_t)> answer;
    std::map<int, std::optional<bool>> state;
    std::optional<bool> fallback;  // for codes not in `state`: undetermined unless set
    std::vector<int> queries;
};

class RecordingSynthesizer : public KeystrokeSynthesizer {
public:
    void press_key(int vk) override { _log("press " + std::to_string(vk), fail_on_press == vk); }
    void release_key(int vk) override { _log("release " + std::to_string(vk), fail_on_release == vk); }
    void type_text(const std::string& utf8) override { _log("type " + utf8, fail_typing); }
    bool can_send() override { return sends_keys; }
    // Not one of ops(): the paste tests compare ops() with the keys alone.
    PasteChord paste_chord() override
    {
        std::lock_guard lock(mutex);
        ++chord_queries;
        return chord;
    }

    std::vector<std::string> ops()
    {
        std::lock_guard lock(mutex);
        return _ops;
    }

    int fail_on_press = -1;
    int fail_on_release = -1;
    bool fail_typing = false;
    bool sends_keys = true;  // false: a system that lets the program send no keys at all
    PasteChord chord = PasteChord::CtrlV;  // what the focused window wants
    int chord_queries = 0;
    std::function<void(const std::string&)> on_op;  // called after each recorded op

private:
    // Records, then calls `on_op`, then throws if asked. `fail` was worked out by the caller, so a
    // callback that changes the fail fields affects only later operations.
    void _log(const std::string& op, bool fail)
    {
        {
            std::lock_guard lock(mutex);
            _ops.push_back(op);
        }
        // Called after the lock is released, so the callback may use ops() or send further keys
        // without deadlocking.
        if (on_op)
            on_op(op);
        if (fail)
            throw std::runtime_error("synthetic input refused");
    }
    std::mutex mutex;
    std::vector<std::string> _ops;
};

class FakeClipboard : public ClipboardText {
public:
    std::string read() override
    {
        std::unique_lock lock(mutex);
        ops.push_back("read");
        changed.notify_all();
        // With fail_next_reads at 2, two reads throw and the third succeeds.
        if (fail_read || fail_next_reads > 0) {
            --fail_next_reads;
            throw std::runtime_error("clipboard read refused");
        }
        // Another program that keeps the clipboard: every write is undone at once.
        if (hijack)
            return *hijack;
        return text;
    }
    void write(const std::string& utf8) override
    {
        std::unique_lock lock(mutex);
        ops.push_back("write " + utf8);
        changed.notify_all();
        if (fail_write)
            throw std::runtime_error("clipboard write refused");
        // Reached only when the write is accepted; a refused one keeps the old text. Under
        // `hijack` the text is stored here too, but read() doesn't return it.
        text = utf8;
    }
    // Waits until `n` operations have been recorded; false after `limit` (a guard, not a check).
    bool wait_ops(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex);
        // `n` is the total recorded so far, refused operations included, not the number of new
        // ones.
        return changed.wait_for(lock, limit, [&] { return ops.size() >= n; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return ops;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
    std::vector<std::string> ops;
    bool fail_read = false;
    int fail_next_reads = 0;
    bool fail_write = false;
    std::optional<std::string> hijack;
};

class RecordingBeeper : public Beeper {
public:
    void beep(int freq, int dur_ms) override
    {
        std::unique_lock lock(mutex);
        beeps.emplace_back(freq, dur_ms);
        changed.notify_all();
        // The beep is announced before this wait, so wait_beeps() can see one that is still held.
        // Waiting gives up the mutex, which release() needs; there is no time limit, so a test
        // that sets `hold` has to call release().
        changed.wait(lock, [&] { return !hold; });
        if (fail)
            throw std::runtime_error("no sound device");
    }
    void release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    bool wait_beeps(std::size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return beeps.size() >= n; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> beeps;
    bool hold = false;
    bool fail = false;
};

class FakePlatform : public Platform {
public:
    const char* name() const override { return "fake"; }
    bool has_keyboard() const override { return true; }
    std::unique_ptr<KeyboardListener> make_keyboard_listener(KeyHandler on_press, KeyHandler on_release) override
    {
        auto l = std::make_unique<FakeListener>(std::move(on_press), std::move(on_release));
        // Copied at creation: changing fail_listener_start later doesn't affect a listener already
        // made.
        l->fail_start = fail_listener_start;
        last_listener = l.get();
        return l;
    }
    std::shared_ptr<KeyState> key_state() override { return keys; }
    std::shared_ptr<KeystrokeSynthesizer> synthesizer() override { return kb; }
    std::shared_ptr<ClipboardText> clipboard() override { return clip; }
    std::shared_ptr<Beeper> beeper() override { return beep; }
    std::shared_ptr<WindowStyle> window_style() override { return nullptr; }

    std::shared_ptr<FakeKeyState> keys = std::make_shared<FakeKeyState>();
    std::shared_ptr<RecordingSynthesizer> kb = std::make_shared<RecordingSynthesizer>();
    std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
    std::shared_ptr<RecordingBeeper> beep = std::make_shared<RecordingBeeper>();
    // Not owned: valid only while the caller keeps the listener alive, and replaced by the next
    // one made.
    FakeListener* last_listener = nullptr;
    bool fail_listener_start = false;
};

}  // namespace talvoro::test
