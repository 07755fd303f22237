#pragma once
// The tray's tests: a tray whose balloons are recorded instead of sent to the desktop, on a real
// settings store and a controller with scripted collaborators, in a private settings folder.
#include "controller_fixture.h"
#include "test_support.h"
#include "tray.h"
#include "ui_support.h"

#include <memory>
#include <vector>

namespace talvoro::test {

struct Balloon {
    QString text;
    QString icon;
    int msecs;
};

// The tray with its balloons recorded instead of sent to the desktop.
class RecordingTray : public TrayApp {
public:
    using TrayApp::TrayApp;
    std::vector<Balloon> balloons;

protected:
    void _show_balloon(const QString& text, const QString& icon_state, int msecs) override
    {
        balloons.push_back({text, icon_state, msecs});
    }
};

// A tray made by the test (tray()) on the fixture's settings store and controller, kept in _tray.
class TrayFixture : public ScriptedControllerTest {
protected:
    void SetUp() override { ui_app(); }
    // The tray goes before the fixture's members, which it may point to.
    void TearDown() override { _tray.reset(); }

    std::unique_ptr<RecordingTray> _tray;
};

}  // namespace talvoro::test
