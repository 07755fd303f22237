#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

namespace talvoro {

// Runs `work` on a thread of its own that nobody waits for (a cue, a clipboard restore, a
// transcription), as a detached std::thread would; throws std::system_error when no thread can
// be had. Where detaching is unsafe the thread is joined once it has finished instead.
void start_background_thread(std::function<void()> work);

// Runs `work` as start_background_thread() does and waits for it up to `limit`, for work that may
// hang in a device; what it holds must outlive it. Without a thread to be had it runs here, as
// long as it takes.
inline void run_for_at_most(std::function<void()> work, std::chrono::milliseconds limit)
{
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto run = [work = std::move(work), done] {
        work();
        {
            std::lock_guard lock(done->lock);
            done->done = true;
        }
        done->changed.notify_all();
    };
    try {
        start_background_thread(run);
    } catch (const std::system_error&) {
        run();
        return;
    }
    std::unique_lock lock(done->lock);
    done->changed.wait_for(lock, limit, [&] { return done->done; });
}

}  // namespace talvoro
