// The tray icon's menu of the Windows package under Wine: a right click on the docked icon opens
// it next to the icon, and its items work.
#include "hub_standin.h"
#include "test_support.h"
#include "wine_support.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::wine::geometry;
using talvoro::wine::visible_windows;
using talvoro::wine::windows_titled;

namespace {

class WineTray : public wine::WineProgramCase {
protected:
    void SetUp() override
    {
        wine::WineProgramCase::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        serve_test_models(hub);
        // Not the first run: no home window comes up by itself.
        ASSERT_TRUE(QDir().mkpath(settings_dir()));
        test::write_file(settings_dir() + QStringLiteral("/config.json"), R"({"model": "tiny.en", "first_run_done": true})");
    }
};

TEST_F(WineTray, ARightClickOnTheIconOpensTheMenuAndOpenTalvoroShowsTheHomeWindow)
{
    start_program(app);
    ASSERT_TRUE(eventually([] { return !wine::docked_icon().isEmpty(); }, 120)) << "the tray icon never docked";
    ASSERT_TRUE(model_ready(app)) << "the model never became ready";
    EXPECT_TRUE(windows_titled(QStringLiteral("Talvoro"), 520).isEmpty()) << "a home window before any click";

    const QString menu = open_tray_menu();
    ASSERT_FALSE(menu.isEmpty()) << "no menu opened";
    // Beside the icon, whole on the screen.
    const std::optional<wine::Rect> icon = geometry(wine::docked_icon());
    const std::optional<wine::Rect> at = geometry(menu);
    ASSERT_TRUE(icon && at);
    EXPECT_LE(std::abs(at->y - (icon->y + icon->height / 2)), 40);
    EXPECT_GE(at->x, 0);
    EXPECT_LE(at->x + at->width, 1280);
    EXPECT_GE(at->height, 6 * 15) << "six rows";
    QThread::msleep(500);  // only so that the screenshot shows the painted menu
    e2e::screenshot(QStringLiteral("windows-tray-menu"));

    click_menu_row(menu, wine::OPEN);
    QStringList home;
    EXPECT_TRUE(eventually([&] { return !(home = windows_titled(QStringLiteral("Talvoro"), 520)).isEmpty(); }, 30))
        << "Open Talvoro showed no home window";
    EXPECT_TRUE(eventually([&] { return !visible_windows(QStringLiteral("^Talvoro$")).contains(menu); }, 10))
        << "the menu stayed open";
    EXPECT_EQ(app.process().state(), QProcess::Running);
}

}  // namespace
