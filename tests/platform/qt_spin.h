#pragma once
// The Qt event loop for the X11 tests that show widgets of a real toolkit.
#include <QCoreApplication>
#include <QElapsedTimer>

namespace talvoro::test {

// Runs the event loop until `done` holds or `limit_ms` passed (a guard, not a measurement);
// returns whether it holds.
template <class F>
bool spin_until(F done, int limit_ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace talvoro::test
