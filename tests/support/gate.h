#pragma once
// A latch a test opens: everything waiting at it then goes on, and whatever comes later passes.
#include <condition_variable>
#include <mutex>

namespace talvoro::test {

class Gate {
public:
    void wait()
    {
        std::unique_lock lock(_m);
        _cv.wait(lock, [this] { return _open; });
    }
    void open()
    {
        {
            std::lock_guard lock(_m);
            _open = true;
        }
        _cv.notify_all();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _open = false;
};

}  // namespace talvoro::test
