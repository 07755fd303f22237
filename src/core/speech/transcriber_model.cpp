// The loaded model's whisper states: used ones put back as new and kept where the engine can do it,
// else one never-used state kept ready, used ones freed and the next one made on a helper thread.
#include "transcriber.h"

#include <system_error>
#include <thread>
#include <utility>
#include <whisper.h>

namespace talvoro {

namespace {

// The engine has the call that puts a used state back as new: its random generators seeded as a
// new state has them, its encoder caches zeroed (our build of the engine adds the call).
template <class State>
constexpr bool can_reset = requires(State* state) { whisper_reset_state(state); };

// False where the engine cannot do it. Zeroing the caches takes a few milliseconds (about 60 MB
// for small.en), far less than making a state and faulting its pages in.
template <class State>
bool reset_as_new(State* state)
{
    if constexpr (can_reset<State>) {
        whisper_reset_state(state);
        return true;
    } else {
        return false;
    }
}

}  // namespace

bool LoadedModel::reuses_states()
{
    return can_reset<whisper_state>;
}

LoadedModel::~LoadedModel()
{
    {
        std::lock_guard lock(_states_lock);
        _stopping = true;
    }
    _states_changed.notify_all();
    if (_helper.joinable())
        _helper.join();
    for (whisper_state* s : _used)
        whisper_free_state(s);
    for (whisper_state* s : _ready)
        whisper_free_state(s);
    if (ctx)
        whisper_free(ctx);
}

whisper_state* LoadedModel::take_state(bool* was_ready) const
{
    {
        std::lock_guard lock(_states_lock);
        if (was_ready)
            *was_ready = !_ready.empty();
        if (!_ready.empty()) {
            whisper_state* s = _ready.back();
            _ready.pop_back();
            return s;
        }
    }
    return ctx ? whisper_init_state(ctx) : nullptr;
}

void LoadedModel::retire_state(whisper_state* used) const
{
    if (!used)
        return;
    const bool reusable = reset_as_new(used);
    bool handed_over = false;
    {
        std::lock_guard lock(_states_lock);
        if (reusable && _ready.size() < KEPT_STATES) {
            _ready.push_back(used);
            return;
        }
        if (_start_helper()) {
            _used.push_back(used);
            _want_ready = true;
            handed_over = true;
        }
    }
    if (!handed_over) {
        whisper_free_state(used);  // no helper thread to be had: free it here
        return;
    }
    _states_changed.notify_all();
}

void LoadedModel::prepare_state() const
{
    {
        std::lock_guard lock(_states_lock);
        if (!_ready.empty() || !_start_helper())
            return;
        _want_ready = true;
    }
    _states_changed.notify_all();
}

bool LoadedModel::state_ready() const
{
    std::lock_guard lock(_states_lock);
    return !_ready.empty();
}

void LoadedModel::settle() const
{
    std::unique_lock lock(_states_lock);
    _states_changed.wait(lock, [&] { return !_busy && _used.empty() && (!_want_ready || !_ready.empty()); });
}

// Called with _states_lock held. False when there is no helper and none can be started.
bool LoadedModel::_start_helper() const
{
    if (_helper.joinable())
        return true;
    if (!ctx || _stopping)
        return false;
    try {
        _helper = std::thread([this] { _helper_loop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LoadedModel::_helper_loop() const
{
    quiet_engine_logs();
    std::unique_lock lock(_states_lock);
    while (true) {
        _states_changed.wait(lock, [&] { return _stopping || !_used.empty() || (_want_ready && _ready.empty()); });
        if (_stopping)
            return;
        _busy = true;
        std::vector<whisper_state*> used = std::exchange(_used, {});
        const bool make = _want_ready && _ready.empty();
        lock.unlock();
        // Free first: the memory goes back before the next state takes its own.
        for (whisper_state* s : used)
            whisper_free_state(s);
        whisper_state* made = nullptr;
        try {
            made = make ? whisper_init_state(ctx) : nullptr;
        } catch (...) {
            made = nullptr;  // out of memory: the next transcription makes its own state
        }
        lock.lock();
        if (made && _ready.empty())
            _ready.push_back(made);
        else if (made)
            whisper_free_state(made);
        // A failed attempt is not repeated until the next retire or prepare.
        _want_ready = false;
        _busy = false;
        _states_changed.notify_all();
    }
}

std::vector<int> LoadedModel::hint_tokens(const QString& hint) const
{
    std::lock_guard lock(_hint_lock);
    if (hint != _hint) {
        _hint_cut = talvoro::_hint_tokens(*this, hint);
        _hint = hint;
    }
    return _hint_cut;
}

}  // namespace talvoro
