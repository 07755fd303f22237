// While the settings window's hotkey field records keys, the hotkeys are off: pressing the
// current hotkey there records it instead of starting a dictation or opening the history.
#include "controller_fixture.h"
#include "main_window.h"
#include "settings_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QDir>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// Hotkeys that count how many of them are listening.
struct Listening {
    int running = 0;
};

class CountedHotkey : public HotkeyHandle {
public:
    explicit CountedHotkey(Listening& l) : _l(l) {}
    ~CountedHotkey() override { stop(); }
    void start() override
    {
        if (!_on)
            ++_l.running;
        _on = true;
    }
    void stop() override
    {
        if (_on)
            --_l.running;
        _on = false;
    }

private:
    Listening& _l;
    bool _on = false;
};

}  // namespace

TEST(HotkeyPause, TheHotkeyFieldPausesTheHotkeysWhileItHasTheFocus)
{
    ui_app();
    TempAppData appdata;
    QDir().mkpath(appdata.settings_dir());
    Config* config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
    Listening listening;
    ControllerParts parts = scripted_parts(std::make_shared<Script>());
    parts.make_hotkey = [&](const QString&, std::function<void()>, std::function<void()>) {
        return std::make_unique<CountedHotkey>(listening);
    };
    Controller* controller = leak(std::make_unique<Controller>(*config, std::move(parts)));
    EXPECT_EQ(listening.running, 2) << "the dictation and the history hotkey";
    MainWindow home(*config, *controller);
    home.open_settings();
    SettingsWindow& settings = *home.settings_window;
    QApplication::setActiveWindow(&settings);
    ASSERT_TRUE(pump_until([&] { return settings.isActiveWindow(); }));

    settings.hotkey_edit->setFocus();
    ASSERT_TRUE(pump_until([&] { return settings.hotkey_edit->hasFocus(); }));
    EXPECT_EQ(listening.running, 0) << "recording the hotkey must not start a dictation";
    EXPECT_TRUE(controller->hotkeys_paused());

    settings.prompt_edit->setFocus();
    ASSERT_TRUE(pump_until([&] { return settings.prompt_edit->hasFocus(); }));
    EXPECT_EQ(listening.running, 2);

    // The window goes while the field has the focus: the hotkeys come back.
    settings.hotkey_edit->setFocus();
    ASSERT_TRUE(pump_until([&] { return listening.running == 0; }));
    delete home.settings_window.data();
    EXPECT_EQ(listening.running, 2);
    EXPECT_FALSE(controller->hotkeys_paused());
}
