#include "ui_support.h"

#include <QThread>
#include <cstdlib>

namespace talvoro::test {

QApplication& ui_app()
{
    static int argc = 1;
    static char name[] = "talvoro-ui-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Without a display (a desktop test run outside desktop.sh) the tests can still skip.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

bool pump_until(const std::function<bool()>& done, int limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() leaves deleteLater() to the event loop; a test has none running.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

void pump_for(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
}

bool near_color(const QColor& actual, const QColor& expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

}  // namespace talvoro::test
