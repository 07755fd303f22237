#pragma once
// The tray's tests: a tray whose balloons are recorded instead of sent to the desktop, on a real
// settings store and a controller with scripted collaborators, in a private settings folder.
#include "controller_fixture.h"
#include "test_support.h"
#include "tray.h"
#include "ui_support.h"
#include "user_notice.h"

#include <QDir>
#include <memory>
#include <vector>

namespace talvoro::test {

struct Balloon {
    QString text;
    QString icon;
    int msecs;
};

// The tray with its balloons recorded instead of sent to the desktop. By default each balloon
// is clicked away as soon as it shows, as a quick user does, so the next one shows at once.
class RecordingTray : public TrayApp {
public:
    using TrayApp::TrayApp;
    std::vector<Balloon> balloons;
    bool click_away = true;  // false: each balloon stays for its time

protected:
    void _show_balloon(const QString& text, const QString& icon_state, int msecs) override
    {
        balloons.push_back({text, icon_state, msecs});
        if (click_away)
            _balloon_done();
    }
};

// A tray made by the test (tray()) on the fixture's settings store and controller, kept in _tray.
class TrayFixture : public ScriptedControllerTest {
protected:
    void SetUp() override { ui_app(); }
    // For tests of notices: the settings folder exists, and notices that other tests of this
    // program left waiting are dropped, not this test's.
    void start_without_earlier_notices()
    {
        QDir().mkpath(appdata.settings_dir());
        set_notice_receiver([](const QString&) {});
        set_notice_receiver({});
    }
    // The tray goes before the fixture's members, which it may point to.
    void TearDown() override { _tray.reset(); }

    std::unique_ptr<RecordingTray> _tray;
};

}  // namespace talvoro::test
