// On a real X server without a compositing manager (the test desktop has none): the pill's
// window is cut to the pill, so its corners show what lies beneath instead of black.
#include "overlay.h"
#include "platform.h"
#include "ui_support.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// The widgets of the fixture need the application before they are made.
const auto* const APP = ::testing::AddGlobalTestEnvironment(new UiAppEnvironment);

TEST(OverlayShape, CornersShowWhatLiesBeneath)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (run through tests/support/desktop.sh)";
    const std::unique_ptr<Platform> platform = make_platform();
    ASSERT_STREQ(platform->name(), "x11");
    const std::shared_ptr<WindowStyle> style = platform->window_style();
    ASSERT_FALSE(style->blends_translucent_windows()) << "a compositing manager runs on this display";

    // A white window where the pill will show (centred, 90 pixels above the bottom), under it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect pill(area.left() + (area.width() - ListeningOverlay::W) / 2,
                     area.bottom() + 1 - ListeningOverlay::H - 90, ListeningOverlay::W, ListeningOverlay::H);
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    QPalette white;
    white.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(white);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(pill.adjusted(-40, -30, 40, 30));
    backdrop.show();
    ASSERT_TRUE(pump_until([&] { return backdrop.windowHandle() && backdrop.windowHandle()->isExposed(); }));
    pump_for(200);

    ListeningOverlay overlay([] { return 0.2; });
    overlay.window_style = style;
    overlay.on_status("recording");
    ASSERT_TRUE(pump_until([&] { return overlay.windowHandle() && overlay.windowHandle()->isExposed(); }));
    ASSERT_EQ(overlay.geometry(), pill);
    QImage shot;
    // The server draws in its own time: grab until the pill is there.
    pump_until([&] {
        shot = grab_screen(pill);
        return near_color(pixel(shot, pill.width() / 2, 4), QColor(22, 22, 25), 20);
    });
    save_screenshot(grab_screen(backdrop.geometry()), "overlay-shape-without-compositor");
    EXPECT_FALSE(overlay.mask().isEmpty());
    for (const QPoint corner : {QPoint(0, 0), QPoint(pill.width() - 1, 0), QPoint(0, pill.height() - 1),
                                QPoint(pill.width() - 1, pill.height() - 1), QPoint(6, 6)}) {
        const QColor c = pixel(shot, corner.x(), corner.y());
        EXPECT_TRUE(near_color(c, Qt::white, 10)) << "corner (" << corner.x() << ", " << corner.y() << ") shows "
                                                 << c.name().toStdString();
    }
    // The pill itself is still there, dark, edge to edge along its middle.
    for (const QPoint inside : {QPoint(2, 30), QPoint(145, 2), QPoint(287, 30)})
        EXPECT_LT(pixel(shot, inside.x(), inside.y()).lightness(), 90) << inside.x() << ", " << inside.y();
}

}  // namespace
