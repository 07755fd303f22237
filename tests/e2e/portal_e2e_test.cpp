// Push-to-talk through the desktop's shortcuts: the real program in a session said to be Wayland,
// with the portal stand-in on its session bus. The program has the desktop bind its hotkeys with
// the user's combos, and the stand-in's Activated and Deactivated start and stop a dictation whose
// text reaches the focused window. (The desktop is the stand-in's; the window is on Xvfb.)
#include "dictation_fixture.h"
#include "portal_standin.h"

#include <gtest/gtest.h>

using namespace talvoro::e2e;
using talvoro::test::PortalStandin;

TEST_F(Dictation, TheDesktopsShortcutStartsAndStopsAPushToTalkDictation)
{
    PortalStandin portal;
    write_config({{"model", "tiny.en"}, {"record_mode", "push_to_talk"}, {"output_mode", "paste"}});
    extra_env.insert("DBUS_SESSION_BUS_ADDRESS", portal.address());
    extra_env.insert("XDG_SESSION_TYPE", "wayland");
    // The windows and the keys stay on the X server (the program as under XWayland): only the
    // hotkeys come from the desktop.
    extra_env.insert("QT_QPA_PLATFORM", "xcb");
    extra_env.insert("TALVORO_BACKEND", "x11");
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return !portal.bound().isEmpty(); }, 20)) << "the desktop was never asked";
    EXPECT_EQ(portal.bound(), "dictation=CTRL+ALT+w history=CTRL+ALT+v");
    EXPECT_GE(app.wait_line(QStringLiteral("[startup] "),
                            [](const QString& t) { return t.contains("the desktop binds the hotkeys"); }, 0, 5),
              0);

    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        target->focus();
        const int from = static_cast<int>(app.tooltips().size());
        ASSERT_EQ(portal.press(QStringLiteral("dictation"), true), 1u);
        const int rec = app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Recording..."); }, from, 30);
        ASSERT_GE(rec, 0) << "Activated did not start a recording";
        desk()->pulse->play(desk()->short_speech);
        // Held on: only Deactivated ends a push-to-talk dictation.
        QThread::msleep(300);
        EXPECT_EQ(app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Transcribing..."); }, rec + 1, 0.1), -1);
        ASSERT_EQ(portal.press(QStringLiteral("dictation"), false), 1u);
        const int busy =
            app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Transcribing..."); }, rec + 1, 30);
        ASSERT_GE(busy, 0) << "Deactivated did not stop the recording";
        const int done = app.wait_tooltip(
            [](const QString& t) { return starts(t, "Talvoro - Ready") || starts(t, "Talvoro - Error"); }, busy + 1, 240);
        ASSERT_GE(done, 0);
        Outcome out;
        out.info = second_line(app.tooltips()[static_cast<std::size_t>(done)]);
        out.finished = true;
        expect_delivered(out, true, false, i);
    }
}
