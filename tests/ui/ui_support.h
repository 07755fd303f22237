#pragma once
// Helpers for widget tests: one QApplication per test program, pixel checks, event pumping.
#include "test_support.h"  // ScopedEnv

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <functional>
#include <optional>

namespace talvoro::test {

// The test program's QApplication, created on first use.
QApplication& ui_app();

// Runs the event loop until `done` holds or `limit_ms` has passed; returns whether it held.
// Only a guard against hanging: no test asserts how long anything took.
bool pump_until(const std::function<bool()>& done, int limit_ms = 60000);

// Runs the event loop for about `ms` milliseconds (to let single-shot timers fire).
void pump_for(int ms);

// Whether `actual` is `expected` within `tolerance` on each of r, g, b and alpha.
bool near_color(const QColor& actual, const QColor& expected, int tolerance = 8);

// The colour at (x, y), un-premultiplied.
QColor pixel(const QImage& image, int x, int y);

}  // namespace talvoro::test
