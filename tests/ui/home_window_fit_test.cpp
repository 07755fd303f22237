// The home window on a laptop screen of 1366 x 768 pixels at 200 % scaling (683 x 384 to the
// program): it fits the screen, and every control is reached by scrolling.
#include "controller_fixture.h"
#include "main_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// The off-screen platform with one screen of that size, scaled by two, before the application.
class SmallScaledScreen : public ::testing::Environment {
public:
    void SetUp() override
    {
        const QString file = _dir.filePath("screen.json");
        write_file(file, R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                                          "logicalDpi": 96, "logicalBaseDpi": 96}]})");
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).toUtf8());
        qputenv("QT_SCALE_FACTOR", "2");
        ui_app();
    }

private:
    QTemporaryDir _dir;
};
const auto* const SCREEN = ::testing::AddGlobalTestEnvironment(new SmallScaledScreen);

TEST(HomeWindowFit, FitsALaptopScreenAtTwiceTheScaleAndScrollsToEveryControl)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 683, 384)) << "the platform did not take the screen";
    TempAppData appdata;
    QDir().mkpath(appdata.settings_dir());
    auto* config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
    auto* controller = leak(std::make_unique<Controller>(*config, scripted_parts(std::make_shared<Script>())));
    MainWindow w(*config, *controller);  // first run: the welcome line shows too
    w.show_and_raise();
    ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
    pump_for(100);

    const QRect avail = screen->availableGeometry();
    EXPECT_LE(w.frameGeometry().height(), avail.height()) << "the window is taller than the screen";
    EXPECT_LE(w.frameGeometry().width(), avail.width()) << "the window is wider than the screen";
    save_screenshot(w.grab().toImage(), "home-1366x768-at-200-percent-top");

    auto* area = w.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr) << "nothing scrolls";
    // Scrolled as far as each control's bottom edge, the whole control is in view.
    QScrollBar* bar = area->verticalScrollBar();
    for (QWidget* control : std::initializer_list<QWidget*>{w.welcome, w.model_combo, w.test_btn, w.scratch,
                                                            w.settings_btn, w.close_btn, w.credit}) {
        const int bottom = control->mapTo(area->widget(), QPoint(0, control->height())).y();
        bar->setValue(std::max(0, bottom - area->viewport()->height()));
        pump_for(20);
        const QRect in_view(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(area->viewport()->rect().contains(in_view))
            << control->metaObject()->className() << " cannot be scrolled into view";
    }
    save_screenshot(w.grab().toImage(), "home-1366x768-at-200-percent-bottom");
}

}  // namespace
