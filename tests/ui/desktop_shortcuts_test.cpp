// The hotkeys as the desktop's shortcuts, against the portal stand-in on a private session bus:
// the desktop is asked for the user's combos, its Activated and Deactivated are the press and the
// release, and the Settings row shows what it bound, changes it through the desktop, and where no
// portal binds shortcuts says so with the command line instead.
#include "desktop_binding.h"
#include "desktop_shortcuts.h"
#include "portal_shortcuts.h"
#include "portal_standin.h"
#include "test_support.h"
#include "ui_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace talvoro;
using talvoro::test::PortalStandin;
using talvoro::test::pump_until;

namespace {

class DesktopShortcutsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::ui_app();
        desk = new PortalStandin();
        desk->be_the_session_bus();
    }
    static void TearDownTestSuite()
    {
        delete desk;
        desk = nullptr;
    }
    void SetUp() override
    {
        desk->reset();
        desk->set_versions(2, 2);
    }

    // Both hotkeys started as the controller starts them; returns once the desktop bound them.
    void start_both(DesktopShortcuts& shortcuts, bool push_to_talk = true)
    {
        dictation = shortcuts.make_shortcut("dictation", "Dictate", "ctrl+alt+w", [this] { log += "down "; },
                                            push_to_talk ? std::function<void()>([this] { log += "up "; }) : nullptr);
        history = shortcuts.make_shortcut("history", "History", "ctrl+alt+h", [this] { log += "history "; }, {});
        dictation->start();
        history->start();
        ASSERT_TRUE(pump_until([] { return desk->binds() > 0; }, 10000)) << "nothing was bound";
    }
    // Sends Activated or Deactivated and lets it arrive.
    void press(const char* id, bool down)
    {
        ASSERT_GT(desk->press(QString::fromLatin1(id), down), 0u);
        test::pump_for(150);
    }

    inline static PortalStandin* desk = nullptr;
    DesktopShortcutsChoice choice;  // outlives its shortcuts below
    std::unique_ptr<DesktopShortcut> dictation;
    std::unique_ptr<DesktopShortcut> history;
    std::string log;
};

}  // namespace

TEST(PreferredTrigger, WritesCombosInTheShortcutsNotation)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+alt+w", "CTRL+ALT+w"},      {"Alt + Ctrl + W", "CTRL+ALT+w"}, {"shift+f9", "SHIFT+F9"},
        {"win+space", "LOGO+space"},       {"ctrl+enter", "CTRL+Return"},    {"ctrl+pgdown", "CTRL+Page_Down"},
        {"f13", "F13"},                    {"", ""},
    };
    for (const auto& [combo, trigger] : cases)
        EXPECT_EQ(portal::preferred_trigger(QString::fromLatin1(combo)), QString::fromLatin1(trigger)) << combo;
}

TEST_F(DesktopShortcutsTest, OnlyAWaylandSessionWithThePortalUsesTheDesktopsShortcuts)
{
    struct Case {
        const char* session;
        unsigned version;
        bool needed;
        bool offered;
    };
    for (const Case& c : {Case{"wayland", 2, true, true}, Case{"wayland", 1, true, true}, Case{"wayland", 0, true, false},
                          Case{"x11", 2, false, false}}) {
        SCOPED_TRACE(std::string(c.session) + " " + std::to_string(c.version));
        test::ScopedEnv session("XDG_SESSION_TYPE", QString::fromLatin1(c.session));
        desk->set_versions(c.version, 2);
        choice = open_desktop_shortcuts();
        EXPECT_EQ(choice.needed, c.needed);
        EXPECT_EQ(choice.shortcuts != nullptr, c.offered);
    }
}

TEST_F(DesktopShortcutsTest, ActivatedAndDeactivatedArePressAndReleaseOfTheRightHotkey)
{
    test::ScopedEnv session("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    choice = open_desktop_shortcuts();
    ASSERT_TRUE(choice.shortcuts);
    start_both(*choice.shortcuts);
    EXPECT_EQ(desk->bound(), "dictation=CTRL+ALT+w history=CTRL+ALT+h");
    EXPECT_EQ(desk->binds(), 1u) << "the two hotkeys are bound together";

    press("dictation", true);
    press("dictation", true);  // a repeat while held
    press("dictation", false);
    press("dictation", false);  // a release without a press
    press("history", true);
    press("history", false);
    EXPECT_EQ(log, "down up history ");

    // Stopped (the settings pause it while the user records a combo): no press, no new binding.
    log.clear();
    dictation->stop();
    press("dictation", true);
    press("dictation", false);
    EXPECT_EQ(log, "");

    // A new combo is a new binding, with the new preferred trigger.
    dictation = choice.shortcuts->make_shortcut("dictation", "Dictate", "ctrl+alt+d", [this] { log += "down "; }, {});
    dictation->start();
    ASSERT_TRUE(pump_until([] { return desk->binds() == 2; }, 10000));
    EXPECT_EQ(desk->bound(), "dictation=CTRL+ALT+d history=CTRL+ALT+h");
    press("dictation", true);
    EXPECT_EQ(log, "down ");
}

// The settings saved again while the desktop's dialog is still open: the new combo is bound once
// the first answer is in, and what Settings shows is the new binding's.
TEST_F(DesktopShortcutsTest, AHotkeyChangedWhileTheDesktopAsksIsBoundAfterTheAnswer)
{
    test::ScopedEnv session("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    choice = open_desktop_shortcuts();
    ASSERT_TRUE(choice.shortcuts);
    desk->set_delay(400);
    QTimer::singleShot(100, [this] {
        dictation = choice.shortcuts->make_shortcut("dictation", "Dictate", "ctrl+alt+d", [] {}, {});
        dictation->start();
    });
    start_both(*choice.shortcuts);
    ASSERT_TRUE(pump_until([] { return desk->binds() == 2; }, 10000)) << desk->binds();
    EXPECT_EQ(desk->bound(), "dictation=CTRL+ALT+d history=CTRL+ALT+h");
    EXPECT_TRUE(pump_until([&] { return choice.shortcuts->trigger("dictation") == "Desk CTRL+ALT+d"; }, 5000))
        << choice.shortcuts->trigger("dictation");
}

TEST_F(DesktopShortcutsTest, SettingsShowsTheDesktopsBindingAndChangesItThroughTheDesktop)
{
    test::ScopedEnv session("XDG_SESSION_TYPE", QStringLiteral("wayland"));
    for (const unsigned version : {2u, 1u}) {
        SCOPED_TRACE(version);
        desk->reset();
        desk->set_versions(version, 2);
        dictation.reset();
        history.reset();
        choice = open_desktop_shortcuts();
        ASSERT_TRUE(choice.shortcuts);
        start_both(*choice.shortcuts, false);
        DesktopBinding row(choice.shortcuts.get());
        EXPECT_EQ(row.text->text(), "The desktop binds the hotkeys.\nDictation: Desk CTRL+ALT+w\nHistory: Desk CTRL+ALT+h");

        ASSERT_TRUE(row.change_btn);
        row.change_btn->click();
        test::pump_for(200);
        // Version 2 has the desktop's own dialog; version 1 only the binding's, asked again.
        EXPECT_EQ(desk->configured(), version == 2 ? 1u : 0u);
        EXPECT_EQ(desk->binds(), version == 2 ? 1u : 2u);

        // The user changes the trigger in the desktop: the row follows.
        ASSERT_EQ(desk->rebind(QStringLiteral("dictation"), QStringLiteral("Super+D")), 1u);
        EXPECT_TRUE(pump_until([&] { return row.text->text().contains(QLatin1String("Dictation: Super+D")); }, 5000))
            << row.text->text().toStdString();

        // The desktop ends the shortcuts: the row says so, and its button binds them anew.
        const unsigned binds = desk->binds();
        ASSERT_EQ(desk->end_shortcut_sessions(), 1u);
        EXPECT_TRUE(pump_until([&] { return row.text->text().contains(QLatin1String("Dictation: not bound")); }, 5000))
            << row.text->text().toStdString();
        row.change_btn->click();
        EXPECT_TRUE(pump_until([&] { return desk->binds() == binds + 1; }, 5000));
        EXPECT_TRUE(pump_until([&] { return row.text->text().contains(QLatin1String("Dictation: Desk CTRL+ALT+w")); }, 5000))
            << row.text->text().toStdString();
    }
}

TEST_F(DesktopShortcutsTest, WithoutThePortalSettingsShowsTheCommandLine)
{
    DesktopBinding row(nullptr);
    EXPECT_FALSE(row.change_btn);
    EXPECT_TRUE(row.text->text().contains(QLatin1String("binds no global shortcuts"))) << row.text->text().toStdString();
    for (const char* command : {"talvoro --toggle", "talvoro --start", "talvoro --stop"})
        EXPECT_TRUE(row.text->text().contains(QLatin1String(command))) << command;
}
