#pragma once
// Threads that nobody waits for, joined once they have finished instead of being detached.
// MinGW's thread library reuses a detached thread's identity while it is still in use: on a busy
// machine a join of some other thread then fails ("resource deadlock avoided", which the speech
// engine's own worker threads turn into std::terminate), or a new thread starts without its work
// and crashes. Threads that are joined never show it.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace talvoro {

class ThreadReaper {
public:
    ThreadReaper() = default;
    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;
    // Waits for every thread started so far.
    ~ThreadReaper();

    // Runs `work` on a new thread; throws std::system_error when no thread can be had.
    void start(std::function<void()> work);
    // Threads started and not yet joined, finished or not.
    std::size_t unjoined() const;

private:
    void _join_loop();

    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::unordered_map<std::thread::id, std::thread> _started;
    std::vector<std::thread::id> _finished;
    bool _closing = false;
    std::thread _joiner;
};

}  // namespace talvoro
