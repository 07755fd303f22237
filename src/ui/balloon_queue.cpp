#include "balloon_queue.h"

namespace talvoro {

BalloonQueue::BalloonQueue(Show show, std::function<bool()> placed, QObject* parent)
    : QObject(parent), _show(std::move(show)), _placed(std::move(placed))
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &BalloonQueue::next);
    _place_poll.setInterval(PLACE_POLL_MS);
    connect(&_place_poll, &QTimer::timeout, this, [this] {
        _place_waited_ms += PLACE_POLL_MS;
        if (!_placed() && _place_waited_ms < PLACE_WAIT_MS)
            return;
        _place_poll.stop();
        _placed_once = true;
        _show_next();
    });
}

void BalloonQueue::add(const BalloonText& balloon)
{
    if (_showing && _showing->text == balloon.text)
        return;
    for (const BalloonText& b : _waiting)
        if (b.text == balloon.text)
            return;
    _waiting.push_back(balloon);
    while (_waiting.size() > MAX_WAITING)
        _waiting.pop_front();
    if (!_showing && !_place_poll.isActive())
        _show_next();
}

void BalloonQueue::next()
{
    _timer.stop();
    _showing.reset();
    _show_next();
}

void BalloonQueue::_show_next()
{
    // A balloon that is done at once (clicked while it is shown) comes back here from _show.
    if (_in_show) {
        _again = true;
        return;
    }
    if (!_placed_once) {
        if (!_placed()) {
            if (!_place_poll.isActive())
                _place_poll.start();
            return;
        }
        _placed_once = true;
    }
    _in_show = true;
    do {
        _again = false;
        if (_waiting.empty()) {
            _showing.reset();
            break;
        }
        _showing = _waiting.front();
        _waiting.pop_front();
        _timer.start(_showing->msecs);
        _show(*_showing);
    } while (_again);
    _in_show = false;
}

}  // namespace talvoro
