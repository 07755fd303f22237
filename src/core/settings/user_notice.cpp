#include "user_notice.h"

#include <mutex>
#include <vector>

namespace talvoro {
namespace {

// Notices given before anything could show them: the settings are read before the tray exists.
constexpr std::size_t MAX_PENDING = 32;

struct Sink {
    std::mutex lock;  // held while the receiver runs, so notices reach it one at a time, in order
    NoticeReceiver receiver;
    std::vector<QString> pending;
};

Sink& sink()
{
    static Sink* s = new Sink;  // never destroyed: workers may give notices while the process ends
    return *s;
}

}  // namespace

void user_notice(const QString& text)
{
    Sink& s = sink();
    std::lock_guard lock(s.lock);
    try {
        if (s.receiver)
            s.receiver(text);
        else if (s.pending.size() < MAX_PENDING)
            s.pending.push_back(text);
    } catch (...) {
        // Showing a notice must never become a failure of what reported it.
    }
}

void set_notice_receiver(NoticeReceiver receiver)
{
    Sink& s = sink();
    std::lock_guard lock(s.lock);
    s.receiver = std::move(receiver);
    if (!s.receiver)
        return;
    std::vector<QString> pending;
    pending.swap(s.pending);
    for (const QString& text : pending) {
        try {
            s.receiver(text);
        } catch (...) {
        }
    }
}

}  // namespace talvoro
