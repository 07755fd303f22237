#include "thread_reaper.h"

#include <utility>

namespace talvoro {

ThreadReaper::~ThreadReaper()
{
    {
        std::lock_guard lock(_lock);
        _closing = true;
    }
    _changed.notify_all();
    if (_joiner.joinable())
        _joiner.join();
}

void ThreadReaper::start(std::function<void()> work)
{
    // Held until the thread is filed, so that it cannot report itself finished before that.
    std::lock_guard lock(_lock);
    if (!_joiner.joinable())
        _joiner = std::thread([this] { _join_loop(); });
    _finished.reserve(_started.size() + 1);  // so that a finishing thread never allocates
    // Filed under no thread's id first: past the thread's start nothing may fail, or its
    // std::thread would be destroyed unjoined.
    auto slot = _started.try_emplace(std::thread::id{}).first;
    try {
        slot->second = std::thread([this, work = std::move(work)]() mutable {
            work();
            work = nullptr;  // what it holds goes with it, not when the thread is joined
            {
                std::lock_guard done(_lock);
                _finished.push_back(std::this_thread::get_id());
            }
            _changed.notify_all();
        });
    } catch (...) {
        _started.erase(slot);
        throw;
    }
    auto node = _started.extract(slot);
    node.key() = node.mapped().get_id();
    _started.insert(std::move(node));
}

std::size_t ThreadReaper::unjoined() const
{
    std::lock_guard lock(_lock);
    return _started.size();
}

void ThreadReaper::_join_loop()
{
    std::unique_lock lock(_lock);
    for (;;) {
        _changed.wait(lock, [&] { return !_finished.empty() || (_closing && _started.empty()); });
        if (_finished.empty())
            return;  // closing, and every thread is joined
        std::vector<std::thread> done;
        for (const std::thread::id id : std::exchange(_finished, {})) {
            auto it = _started.find(id);
            done.push_back(std::move(it->second));
            _started.erase(it);
        }
        lock.unlock();
        for (std::thread& t : done)
            t.join();  // the thread has only to return from its last line
        lock.lock();
    }
}

}  // namespace talvoro
