#pragma once
// Helpers for widget tests: one QApplication per test program, pixel checks, event pumping.
#include "test_support.h"  // ScopedEnv

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace talvoro::test {

// The test program's QApplication, created on first use.
QApplication& ui_app();

// Makes the QApplication before the program's first test, for fixtures whose widgets are made
// with the fixture itself:
//   const auto* const APP = ::testing::AddGlobalTestEnvironment(new UiAppEnvironment);
class UiAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ui_app(); }
};

// Runs the event loop until `done` holds or `limit_ms` has passed; returns whether it held.
// Only a guard against hanging: no test asserts how long anything took.
bool pump_until(const std::function<bool()>& done, int limit_ms = 60000);

// Runs the event loop for about `ms` milliseconds (to let single-shot timers fire).
void pump_for(int ms);

// Whether `actual` is `expected` within `tolerance` on each of r, g, b and alpha.
bool near_color(const QColor& actual, const QColor& expected, int tolerance = 8);

// The colour at (x, y), un-premultiplied.
QColor pixel(const QImage& image, int x, int y);

// Runs `open`, which opens a modal message box, and presses `button` of the first message box
// that shows meanwhile. Returns that box's text, or nothing when none showed within 5 s.
std::optional<QString> answer_message_box(const std::function<void()>& open, int button);

// Saves `image` as {name}.png in the folder TALVORO_SCREENSHOTS names (the build folder's
// ui-screenshots) and prints its path; false when the variable is unset or the file cannot be
// written.
bool save_screenshot(const QImage& image, const QString& name);

// What the X server shows in `r` of the screen.
QImage grab_screen(const QRect& r);

// matchbox-window-manager on the test display, with or without title bars, while this object
// lives; stopped by its own process id. Not running when it is not installed. The constructor
// waits until `managed` says the manager has taken the screen (or it died), or half a second
// when no such check is given.
class TestWindowManager {
public:
    explicit TestWindowManager(bool title_bars, const std::function<bool()>& managed = {});
    ~TestWindowManager();
    TestWindowManager(const TestWindowManager&) = delete;
    TestWindowManager& operator=(const TestWindowManager&) = delete;
    bool running() const { return _proc.state() == QProcess::Running; }

private:
    QProcess _proc;
};

}  // namespace talvoro::test
