#pragma once
// What callbacks were called, in order, from whichever thread they run on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace talvoro::test {

struct CallLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;

    // A callback that adds `what` to the log.
    std::function<void()> record(std::string what)
    {
        return [this, what] {
            std::lock_guard lock(mutex);
            log.push_back(what);
            changed.notify_all();
        };
    }
    // Waits (bounded, a guard against hanging) until `n` calls were made, then returns the log.
    std::vector<std::string> wait(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return log.size() >= n; });
        return log;
    }
};

}  // namespace talvoro::test
