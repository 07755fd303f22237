// On a real X server with a tray host: the first balloon of a run, shown right after the tray
// icon, points at the icon and not at the screen's top-left corner.
#include "controller_fixture.h"
#include "tray.h"
#include "ui_support.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>
#include <cmath>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// The balloon widget the toolkit shows where the desktop has no notification service.
QWidget* shown_balloon()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("QBalloonTip"))
            return w;
    return nullptr;
}

class TrayBalloonPlace : public ScriptedControllerTest {
protected:
    void SetUp() override
    {
        ui_app();
        QDir().mkpath(appdata.settings_dir());
    }
};

TEST_F(TrayBalloonPlace, TheFirstBalloonPointsAtTheTrayIcon)
{
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray host on the test display";
    TrayApp tray(ui_app(), config(), controller(), nullptr, nullptr);
    tray.show_greeting();  // at once, as at start-up
    ASSERT_TRUE(pump_until([] { return shown_balloon() != nullptr; }, 20000)) << "no balloon showed";
    QWidget* balloon = shown_balloon();
    const QRect b = balloon->frameGeometry();  // where it showed; it stays there
    // Where the icon is, once the tray host has taken it in.
    ASSERT_TRUE(pump_until([&] { return tray.tray().geometry().isValid() && tray.tray().geometry().topLeft() != QPoint(); },
                           20000));
    const QRect icon = tray.tray().geometry();
    save_screenshot(grab_screen(QRect(QPoint(0, 0), balloon->screen()->size())), "tray-first-balloon");
    // The balloon's edge nearest the icon is beside it.
    const int dx = std::max({b.left() - icon.center().x(), 0, icon.center().x() - b.right()});
    const int dy = std::max({b.top() - icon.center().y(), 0, icon.center().y() - b.bottom()});
    EXPECT_LE(std::hypot(dx, dy), 64.0) << "balloon at " << b.x() << "," << b.y() << ", icon at " << icon.x() << ","
                                        << icon.y();
}

}  // namespace
