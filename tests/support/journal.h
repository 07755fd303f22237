#pragma once
// What a test's stand-ins and a controller's signals report, in order, from whichever thread
// they run on; a test waits for an entry with a deadline that is only a guard against hanging.
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace talvoro::test {

class Journal {
public:
    void add(const QString& entry)
    {
        {
            std::lock_guard lock(_m);
            _entries << entry;
        }
        _cv.notify_all();
    }
    QStringList entries() const
    {
        std::lock_guard lock(_m);
        return _entries;
    }
    void clear()
    {
        std::lock_guard lock(_m);
        _entries.clear();
    }
    // Waits until `done` holds for the entries.
    bool wait_for(const std::function<bool(const QStringList&)>& done)
    {
        std::unique_lock lock(_m);
        return _cv.wait_for(lock, std::chrono::seconds(120), [&] { return done(_entries); });
    }
    // Waits until `entry` has been added at least `count` times in all.
    bool wait_for(const QString& entry, int count = 1)
    {
        return wait_for([&](const QStringList& e) { return e.count(entry) >= count; });
    }
    // Waits until an entry starts with `prefix`.
    bool wait_for_prefix(const QString& prefix)
    {
        return wait_for([&](const QStringList& e) {
            return std::any_of(e.begin(), e.end(), [&](const QString& x) { return x.startsWith(prefix); });
        });
    }

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    QStringList _entries;
};

}  // namespace talvoro::test
