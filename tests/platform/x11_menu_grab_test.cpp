// The hotkey while a real toolkit's popup menu is open: the menu grabs the keyboard, as every
// open menu in any program does, and the chord still starts and ends a push-to-talk dictation.
#include "call_log.h"
#include "hotkey.h"
#include "platform.h"
#include "qt_spin.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <cstdlib>

using namespace talvoro;

namespace {

using test::spin_until;

class MenuGrab : public test::X11PlatformTest {};

}  // namespace

TEST_F(MenuGrab, AChordWhileAPopupMenuIsOpenActivatesOnceAndItsReleaseDeactivates)
{
    static int argc = 1;
    static char name[] = "x11_menu_grab_test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    test::CallLog calls;
    HotkeyManager manager(QStringLiteral("ctrl+alt+w"), calls.record("A"), calls.record("D"), *platform);
    manager.start();

    QMenu menu;
    menu.addAction(QStringLiteral("First"));
    menu.addAction(QStringLiteral("Second"));
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(spin_until([&] { return menu.isVisible() && QApplication::activePopupWidget() == &menu; }));
    spin_until([] { return false; }, 300);  // the grab reaches the server

    ASSERT_EQ(std::system("xdotool keydown ctrl keydown alt keydown w"), 0);
    EXPECT_TRUE(spin_until([&] {
        std::lock_guard lock(calls.mutex);
        return !calls.log.empty();
    }));
    EXPECT_TRUE(menu.isVisible()) << "the menu closed before the chord was complete";
    ASSERT_EQ(std::system("xdotool keyup w keyup alt keyup ctrl"), 0);
    EXPECT_EQ(calls.wait(2), (std::vector<std::string>{"A", "D"}));
    menu.close();
    manager.stop();
}
