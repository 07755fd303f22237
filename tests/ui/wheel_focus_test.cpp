// The mouse wheel over a drop-down changes it only once the user has put the focus on it: a
// window scrolled past the home window's model list or the settings' lists keeps its choices
// (the home window's list saves and may start a download at once).
#include "controller_fixture.h"
#include "main_window.h"
#include "settings_window.h"
#include "ui_support.h"

#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// One notch down over the middle of `box`; whether a widget took it.
bool wheel_down(QComboBox& box)
{
    const QPointF at(box.width() / 2.0, box.height() / 2.0);
    QWheelEvent wheel(at, box.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&box, &wheel);
    return wheel.isAccepted();
}

bool focus_on(QComboBox& box)
{
    box.window()->show();
    box.window()->activateWindow();
    box.setFocus(Qt::OtherFocusReason);
    return pump_until([&] { return box.hasFocus(); }, 5000);
}

class WheelFocus : public ScriptedControllerTest {
protected:
    void SetUp() override { ui_app(); }
};

TEST_F(WheelFocus, TheWheelChangesADropDownOnlyWithTheFocus)
{
    config();
    MainWindow home(config(), controller());
    SettingsWindow settings(config());
    struct Case {
        const char* name;
        QComboBox* box;
    };
    const Case cases[] = {
        {"home model", home.model_combo},       {"settings model", settings.model_combo},
        {"device", settings.device_combo},
        {"record mode", settings.mode_combo},   {"AI model", settings.ai_model_combo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.box->window()->show();
        const int before = c.box->currentIndex();
        ASSERT_LT(before + 1, c.box->count()) << "a row below to move to";
        EXPECT_FALSE(c.box->hasFocus());
        wheel_down(*c.box);
        EXPECT_EQ(c.box->currentIndex(), before);
        EXPECT_EQ(c.box->focusPolicy(), Qt::StrongFocus) << "the wheel gives no focus either";

        ASSERT_TRUE(focus_on(*c.box));
        wheel_down(*c.box);
        EXPECT_EQ(c.box->currentIndex(), before + 1);
        c.box->clearFocus();
    }
    // Only the notch with the focus chose a model and applied it.
    EXPECT_EQ(config().get_string("model"), home.model_combo->currentData().toString());
    EXPECT_EQ(script->apply_count, 1);
}

}  // namespace
