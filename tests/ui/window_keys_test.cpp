// The windows by keyboard alone: Tab goes from control to control (never into a text box as a
// character), Escape closes or cancels, Enter saves the settings.
#include "../writing/enhancer_test_support.h"
#include "controller_fixture.h"
#include "history.h"
#include "history_window.h"
#include "main_window.h"
#include "settings_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new SettingsFolderForProcess);

// A key pressed and let go where the keyboard focus is, as the window system delivers it.
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr) << "no widget has the focus";
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &up);
}

void activate(QWidget& w)
{
    w.show();
    w.activateWindow();
    ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == &w; })) << "the window never became active";
}

// The widgets Tab visits from `start`, in order, until it comes back to `start` or `stop`.
std::vector<QWidget*> tab_walk(QWidget* start, QWidget* stop = nullptr, int limit = 60)
{
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> seen{QApplication::focusWidget()};
    for (int i = 0; i < limit; ++i) {
        press(Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == start || now == stop || now == seen.back())
            break;
        seen.push_back(now);
    }
    return seen;
}

bool visits_in_order(const std::vector<QWidget*>& walk, const std::vector<QWidget*>& wanted)
{
    std::size_t at = 0;
    for (QWidget* w : walk)
        if (at < wanted.size() && w == wanted[at])
            ++at;
    return at == wanted.size();
}

class WindowKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_app();
        QDir().mkpath(appdata.settings_dir());
        config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
    }
    Controller& controller()
    {
        if (!_controller)
            _controller = leak(std::make_unique<Controller>(*config, scripted_parts(script)));
        return *_controller;
    }
    QString config_path() const { return QDir(appdata.settings_dir()).filePath("config.json"); }

    TempAppData appdata;
    ScopedEnv autostart{"XDG_CONFIG_HOME", appdata.base()};
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Config* config = nullptr;
    Controller* _controller = nullptr;
};

TEST_F(WindowKeysTest, HomeWindowTabLeavesTheTryItBoxAndEscapeHidesTheWindow)
{
    MainWindow w(*config, controller());
    activate(w);
    w.scratch->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(w.scratch->toPlainText().toStdString(), "") << "Tab was typed into the box";
    EXPECT_NE(QApplication::focusWidget(), w.scratch) << "the focus stayed in the box";
    save_screenshot(w.grab().toImage(), "keys-home-tab-out-of-try-box");
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.scratch) << "Shift+Tab comes back";

    const auto walk = tab_walk(w.model_combo);
    EXPECT_TRUE(visits_in_order(walk, {w.model_combo, w.test_btn, w.scratch, w.settings_btn, w.close_btn}))
        << walk.size() << " stops";

    press(Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(WindowKeysTest, SettingsEnterSavesEscapeCancels)
{
    struct Case {
        const char* name;
        int key;
        bool on_cancel_button;
        bool saves;
    };
    const Case cases[] = {{"enter_in_a_text_field", Qt::Key_Return, false, true},
                          {"keypad_enter", Qt::Key_Enter, false, true},
                          {"escape", Qt::Key_Escape, false, false},
                          {"enter_on_the_cancel_button", Qt::Key_Return, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(config_path());
        SettingsWindow w(*config);
        int saved = 0;
        QObject::connect(&w, &SettingsWindow::saved, [&] { ++saved; });
        activate(w);
        w.prompt_edit->setText("Kubernetes");
        (c.on_cancel_button ? static_cast<QWidget*>(w.cancel_btn) : w.prompt_edit)->setFocus(Qt::TabFocusReason);
        press(c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(saved, c.saves ? 1 : 0);
        EXPECT_EQ(QFile::exists(config_path()), c.saves);
        if (c.saves) {
            EXPECT_EQ(parse_json_strict(read_file(config_path()))["initial_prompt"], "Kubernetes");
        }
    }
}

TEST_F(WindowKeysTest, SettingsTabReachesEveryControlBelowTheHotkey)
{
    // The hotkey editor records every key it gets, Tab included, so the walk starts after it.
    SettingsWindow w(*config);
    activate(w);
    const auto walk = tab_walk(w.mode_combo, w.model_combo);
    EXPECT_TRUE(visits_in_order(walk, {w.mode_combo, w.output_combo, w.prompt_edit, w.cb_vad, w.cb_startup, w.cb_fillers,
                                       w.cb_ai, w.ai_model_combo, w.ai_instr_edit, w.ai_dl_btn, w.ai_test_btn,
                                       w.cancel_btn, w.save_btn}))
        << walk.size() << " stops";
}

TEST_F(WindowKeysTest, HistoryTabAndEscape)
{
    History history(QDir(appdata.settings_dir()).filePath("history.json"));
    history.add("one");
    HistoryWindow w(history);
    w.show_and_raise();
    activate(w);
    const auto walk = tab_walk(w.listing);
    EXPECT_TRUE(visits_in_order(walk, {w.listing, w.preview, w.copy_btn, w.clear_btn, w.close_btn}))
        << walk.size() << " stops";
    EXPECT_EQ(w.preview->toPlainText(), "one") << "Tab changed no text";
    press(Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
