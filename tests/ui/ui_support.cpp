/*
 * Creates the one QApplication of a test program and drives it without exec(): the waits run event
 * passes by hand, so timers, paints and deferred deletes happen only while a test pumps. ui_app()
 * has to run before widgets are made. Message boxes are answered from a timer inside their own
 * modal loop, and the window manager's constructor uses the same pumps to wait for its child
 * process.
 */
#include "ui_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <signal.h>

namespace talvoro::test {

QApplication& ui_app()
{
    // QApplication keeps references to argc and argv for its whole life, so these are static
    // rather than locals of the lambda.
    static int argc = 1;
    static char name[] = "talvoro-ui-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // Without a display (a desktop test run outside desktop.sh) the tests can still skip.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Held by a plain static pointer and not deleted here, so it outlives the widgets and
        // fixtures of the tests.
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
    // The condition is tested before the clock, so one that already holds returns true without
    // running an event, even with a limit of 0.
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
    // Each channel is compared on its own and the bound is inclusive: with tolerance 8, a red of
    // 108 matches 100 but 109 does not, however close the others are.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance &&
           std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

std::optional<QString> answer_message_box(const std::function<void()>& open, int button)
{
    std::optional<QString> seen;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    poll.setInterval(20);
    // open() blocks in the box's nested event loop, which still fires this timer; that is how the
    // click gets in.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // button() gives null for a button the box lacks, so such a box is left alone and polling
        // goes on.
        if (box && box->button(static_cast<QMessageBox::StandardButton>(button))) {
            // The text is copied before the click, which closes the box and may let its owner
            // destroy it.
            seen = box->text();
            poll.stop();
            box->button(static_cast<QMessageBox::StandardButton>(button))->click();
        } else if (clock.elapsed() > 5000) {
            poll.stop();
        }
    });
    poll.start();
    open();
    // Covers an open() that returned without showing a box; seen is then still empty.
    poll.stop();
    return seen;
}

bool save_screenshot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("TALVORO_SCREENSHOTS");
    if (dir.isEmpty())
        return false;
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name + ".png");
    if (!image.save(path))
        return false;
    std::printf("[screenshot] %s\n", qPrintable(path));
    return true;
}

QImage grab_screen(const QRect& r)
{
    // Window id 0 means the whole screen, so the image includes what other programs draw there,
    // such as a tray host.
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

TestWindowManager::TestWindowManager(bool title_bars, const std::function<bool()>& managed)
{
    const QString wm = QStandardPaths::findExecutable(QStringLiteral("matchbox-window-manager"));
    if (wm.isEmpty())
        return;
    _proc.setProgram(wm);
    _proc.setArguments({QStringLiteral("-use_titlebar"), title_bars ? QStringLiteral("yes") : QStringLiteral("no")});
    _proc.start();
    if (!_proc.waitForStarted(5000))
        return;
    // Also ends when the process exits, so a manager that dies early does not use up the full time
    // limit.
    if (managed)
        pump_until([&] { return managed() || _proc.state() != QProcess::Running; });
    else
        pump_for(500);  // let it take the screen
}

TestWindowManager::~TestWindowManager()
{
    if (_proc.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(_proc.processId()), SIGTERM);
        _proc.waitForFinished(3000);
    }
}

}  // namespace talvoro::test
