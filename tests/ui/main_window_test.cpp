// The home window: status line for every state, how-to, quick model list and choice, the
// first-close rule, the settings window it opens and the system test's refusals and failures.
#include "controller_fixture.h"
#include "main_window.h"
#include "settings_choices.h"
#include "settings_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// Turns the UTF-8 literals with emoji, dashes and dots into QStrings for comparison with the
// widget texts.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

class MainWindowTest : public ScriptedControllerTest {
protected:
    void SetUp() override
    {
        ui_app();
        QDir().mkpath(appdata.settings_dir());
    }

    // Built on first use, from whatever config() and controller() hold at that moment. A test that
    // needs certain settings must therefore call config(Json{...}) before its first window().
    MainWindow& window()
    {
        if (!_window)
            _window = std::make_unique<MainWindow>(config(), controller());
        return *_window;
    }
    // Prepares the model through the controller, as start-up does, and waits for "ready".
    void make_ready()
    {
        controller().preload_model();
        // Waits for the controller's flag and for the label, as the tests go on to read both. A
        // failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(pump_until([&] { return controller().model_ready() && window().status_text().contains("Ready"); }));
    }
    QStringList model_rows()
    {
        QStringList out;
        // Joins the shown text and the model name stored behind it, so that one comparison checks
        // both.
        for (int i = 0; i < window().model_combo->count(); ++i)
            out << window().model_combo->itemText(i) + " = " + window().model_combo->itemData(i).toString();
        return out;
    }
    int applies()
    {
        // The counter belongs to the script shared with the controller's parts, so it is read
        // under the script's mutex. Tests compare it with an earlier reading and don't rely on its
        // absolute value.
        std::lock_guard lock(script->m);
        return script->apply_count;
    }

    ScopedEnv autostart{"XDG_CONFIG_HOME", appdata.base()};  // the launcher never lands in the real home
    // Being a member of the derived fixture, the window is destroyed before anything the base
    // class holds, such as the config and controller it was built on.
    std::unique_ptr<MainWindow> _window;
};

TEST_F(MainWindowTest, LayoutTextsAndStyles)
{
    MainWindow& w = window();
    EXPECT_EQ(w.windowTitle(), "Talvoro");
    EXPECT_EQ(w.minimumWidth(), 520);
    EXPECT_EQ(w.layout()->spacing(), 12);
    EXPECT_EQ(w.layout()->contentsMargins(), QMargins(20, 18, 20, 18));
    EXPECT_EQ(w.welcome->text(),
              u("\U0001F44B Welcome! Pick a model, run a quick test, then press your hotkey in any app to dictate."));
    EXPECT_EQ(w.welcome->styleSheet(), "color:#2563EB;");
    EXPECT_EQ(w.status_label->styleSheet(), "font-size: 13px;");
    EXPECT_EQ(w.howto->styleSheet(), "color:#555;");
    EXPECT_EQ(w.test_btn->text(), u("\U0001F3A4  Test my system"));
    EXPECT_EQ(w.test_status->text(), "");
    EXPECT_EQ(w.scratch->placeholderText(), u("Your dictated text will appear here\u2026"));
    EXPECT_EQ(w.scratch->height(), 90);
    EXPECT_EQ(w.settings_btn->text(), u("Open Settings\u2026"));
    EXPECT_EQ(w.close_btn->text(), "Close to tray");
    // The version is part of the expected text, so this line has to change together with it.
    EXPECT_TRUE(w.credit->text().startsWith("Talvoro v0.6.4"));
    EXPECT_TRUE(w.credit->openExternalLinks());
    EXPECT_FALSE(w.credit->toolTip().isEmpty());
    EXPECT_EQ(w.credit->styleSheet(), "color:#888; font-size:11px;");
}

TEST_F(MainWindowTest, WelcomeOnlyWhileFirstRunIsNotDone)
{
    // The stored value counts by its truth, not its type: false, null and 0 still show the
    // welcome, while true and a non-empty string hide it.
    const std::pair<Json, bool> cases[] = {{false, true}, {nullptr, true}, {0, true}, {true, false}, {"yes", false}};
    for (const auto& [value, shown] : cases) {
        // The window goes first because it was built on the other two. Clearing those pointers
        // makes the next calls start from a new config and controller for each value.
        _window.reset();
        _controller = nullptr;
        _config = nullptr;
        config(Json{{"first_run_done", value}});
        // A child widget reports itself visible only while its window is shown, so the label can't
        // be checked before this.
        window().show();
        EXPECT_EQ(window().welcome->isVisible(), shown) << value.dump();
        // Hidden rather than closed, because a close would store first_run_done.
        window().hide();
    }
}

TEST_F(MainWindowTest, StatusLineWhileTheModelPrepares)
{
    config(Json{{"device", "auto"}, {"model", "small.en"}});
    MainWindow& w = window();
    Controller& c = controller();
    // No status has been sent yet: this is the line the window starts with. With no model loaded,
    // the device is the configured one in capitals.
    EXPECT_EQ(w.status_label->text(), u("\u23F3  Loading model\u2026   \u00b7   small.en (AUTO)"));

    // The signals are emitted by hand, so no model is prepared. The label is read straight after
    // each one, which means that it must change within the emit itself.
    emit c.modelStatusChanged("downloading");
    EXPECT_EQ(w.status_label->text(), u("\u2B07\uFE0F  Downloading model\u2026"));
    // While downloading, the progress text takes the place of the general line, behind the same
    // arrow.
    emit c.modelProgress("Downloading small.en... 42% (203/484 MB)");
    EXPECT_EQ(w.status_label->text(), u("\u2B07\uFE0F  Downloading small.en... 42% (203/484 MB)"));

    emit c.modelStatusChanged("error");
    EXPECT_EQ(w.status_label->text(), u("\u26AB  Model problem \u2014 check the tray   \u00b7   small.en"));
    // Progress while not downloading waits unseen.
    emit c.modelProgress("Downloading Qwen... 3%");
    EXPECT_EQ(w.status_label->text(), u("\u26AB  Model problem \u2014 check the tray   \u00b7   small.en"));

    emit c.modelStatusChanged("ready");
    EXPECT_EQ(w.status_label->text(), u("\U0001F7E2  Ready   \u00b7   model: small.en (AUTO)"));
    // An unknown status still leaves the Ready line standing.
    emit c.modelStatusChanged("something else");
    EXPECT_EQ(w.status_label->text(), u("\U0001F7E2  Ready   \u00b7   model: small.en (AUTO)"));
}

TEST_F(MainWindowTest, StatusLineShowsTheDeviceActuallyUsedOnceLoaded)
{
    config(Json{{"device", "auto"}});
    // The setting stays "auto", but the scripted model reports "cuda". Once it is loaded the line
    // must show the reported device, where the test above still had AUTO.
    script->device = QStringLiteral("cuda");
    window();
    make_ready();
    EXPECT_EQ(window().status_label->text(), u("\U0001F7E2  Ready   \u00b7   model: small.en (CUDA)"));
}

TEST_F(MainWindowTest, StatusLineForEveryDictationState)
{
    script->device = QStringLiteral("cpu");
    // The gates hold the work at each stage until the test opens them. Without them, transcribing
    // and enhancing could be over before the label was looked at.
    script->transcribe_gate = std::make_shared<Gate>();
    script->enhance_gate = std::make_shared<Gate>();
    // The Enhancing stage checked below belongs to AI formatting, so it is switched on here.
    config(Json{{"model", "base.en"}, {"ai_format", true}});
    MainWindow& w = window();
    make_ready();
    Controller& c = controller();

    // The first toggle starts recording and the label follows at once. The second one ends the
    // recording, and from there the label is awaited through the event loop.
    c.toggle();
    EXPECT_EQ(w.status_label->text(), u("\U0001F534  Recording\u2026   \u00b7   base.en (CPU)"));
    c.toggle();
    ASSERT_TRUE(pump_until([&] { return w.status_label->text().contains("Transcribing"); }));
    EXPECT_EQ(w.status_label->text(), u("\U0001F7E1  Transcribing\u2026   \u00b7   base.en (CPU)"));
    script->transcribe_gate->open();
    ASSERT_TRUE(pump_until([&] { return w.status_label->text().contains("Enhancing"); }));
    EXPECT_EQ(w.status_label->text(), u("\U0001F7E3  Enhancing\u2026   \u00b7   base.en (CPU)"));
    script->enhance_gate->open();
    // Waits for the state and the label together, so that the next toggle starts a new dictation
    // from idle.
    ASSERT_TRUE(pump_until([&] { return c.state() == "idle" && w.status_label->text().contains("Ready"); }));
    EXPECT_EQ(w.status_label->text(), u("\U0001F7E2  Ready   \u00b7   model: base.en (CPU)"));

    // Dictation state "error" falls through to the model's line.
    script->start_fails = true;
    c.toggle();
    EXPECT_EQ(c.state(), "error");
    EXPECT_EQ(w.status_label->text(), u("\U0001F7E2  Ready   \u00b7   model: base.en (CPU)"));
}

TEST_F(MainWindowTest, HowToFollowsModeAndHotkey)
{
    config(Json{{"hotkey", "ctrl+alt+w"}});
    EXPECT_EQ(window().howto->text(), "How to use:  Press Ctrl+Alt+W, speak, then press Ctrl+Alt+W again.  The text "
                                      "is pasted wherever your cursor is.");
    // Changes mode and hotkey together, then calls the handler directly, with no settings window
    // involved. The text must switch from pressing twice to holding and releasing, and show
    // "shift+f9" as Shift+F9.
    config().update(Json{{"record_mode", "push_to_talk"}, {"hotkey", "shift+f9"}});
    window()._on_settings_saved();
    EXPECT_EQ(window().howto->text(),
              "How to use:  Hold Shift+F9 and speak; release to insert.  The text is pasted wherever your cursor is.");
}

TEST_F(MainWindowTest, ModelListHasFourPresetsAndTheCurrentModelSelected)
{
    config(Json{{"model", "medium.en"}});
    // The order matters to other tests here, which choose by row number: row 1 is small.en and row
    // 3 is large-v3-turbo.
    EXPECT_EQ(model_rows(), (QStringList{u("Fast \u2014 tiny = tiny.en"),
                                         u("Balanced \u2014 small (recommended) = small.en"),
                                         u("Accurate \u2014 medium = medium.en"),
                                         u("Most accurate \u2014 large-v3 turbo = large-v3-turbo")}));
    EXPECT_EQ(window().model_combo->currentIndex(), 2);
}

TEST_F(MainWindowTest, ModelOutsideThePresetsIsAFifthCurrentRow)
{
    config(Json{{"model", "base.en"}});
    ASSERT_EQ(window().model_combo->count(), 5);
    EXPECT_EQ(model_rows().back(), u("Current \u2014 base.en = base.en"));
    // The extra row comes after the four presets, so its index is 4.
    EXPECT_EQ(window().model_combo->currentIndex(), 4);
}

TEST_F(MainWindowTest, ChoosingTheCurrentModelChangesNothing)
{
    config(Json{{"model", "small.en"}});
    window();
    const int before = applies();
    // Calls the handler itself with the current row. Setting the combo box to the index it already
    // has emits no change, so the next line alone would not reach the handler.
    window()._on_model_chosen(1);  // the row of small.en
    window().model_combo->setCurrentIndex(1);
    EXPECT_EQ(applies(), before);
    // The settings given to config() are not on disk, so a file here would mean that the choice
    // had been saved.
    EXPECT_FALSE(QFile::exists(config_path()));
    EXPECT_EQ(window().model_combo->count(), 4);
}

TEST_F(MainWindowTest, ChoosingAnotherModelSavesAndRestartsPreparation)
{
    config(Json{{"model", "small.en"}, {"device", "cpu"}});
    window();
    make_ready();
    // Makes sure that the file read below can only come from the choice.
    ASSERT_FALSE(QFile::exists(config_path()));
    const int before = applies();
    // Set after the first load has finished, so that it holds only the second one and the Loading
    // line can be seen.
    script->load_gate = std::make_shared<Gate>();
    // Changing the index in code emits the same change signal as a pick by the user, so the whole
    // path from the combo box to the controller runs.
    window().model_combo->setCurrentIndex(3);
    EXPECT_EQ(config().get_string("model"), "large-v3-turbo");
    EXPECT_EQ(parse_json_strict(read_file(config_path()))["model"], "large-v3-turbo");
    EXPECT_EQ(applies(), before + 1);
    // The old model stops counting as ready as soon as the choice is made, before the new one has
    // loaded.
    EXPECT_FALSE(controller().model_ready());
    // Preparation runs again: loading first, then ready on the new model.
    ASSERT_TRUE(pump_until([&] { return window().status_text().contains("Loading"); }));
    EXPECT_EQ(window().status_label->text(), u("\u23F3  Loading model\u2026   \u00b7   large-v3-turbo (CPU)"));
    script->load_gate->open();
    ASSERT_TRUE(pump_until([&] { return window().status_text().contains("Ready"); }));
    EXPECT_EQ(window().status_label->text(), u("\U0001F7E2  Ready   \u00b7   model: large-v3-turbo (CPU)"));
}

TEST_F(MainWindowTest, SavedSettingsApplyOnceRebuildTheListAndAnnounce)
{
    config(Json{{"model", "small.en"}});
    window();
    int announced = 0;
    QObject::connect(&window(), &MainWindow::settingsSaved, [&] { ++announced; });
    // Read before the change, so that exactly one apply can be proved. Rebuilding the list moves
    // the selection; if that passed for a choice, the count would rise by two.
    const int before = applies();
    config().set("model", "distil-large-v3");
    window()._on_settings_saved();
    EXPECT_EQ(applies(), before + 1);  // the rebuild did not count as a choice
    EXPECT_EQ(announced, 1);
    // The new model is not one of the presets, so the rebuilt list shows it in the extra row.
    EXPECT_EQ(window().model_combo->currentText(), u("Current \u2014 distil-large-v3"));
    EXPECT_TRUE(window().status_label->text().contains("distil-large-v3"));
}

TEST_F(MainWindowTest, FirstCloseStoresFirstRunDoneAndHidesTheWelcomeForGood)
{
    config();
    MainWindow& w = window();
    w.show_and_raise();
    EXPECT_TRUE(w.welcome->isVisible());
    w.close_btn->click();
    EXPECT_FALSE(w.isVisible());
    // The close has already written the flag to disk, so it holds for the next start as well as
    // for the next show below.
    EXPECT_EQ(parse_json_strict(read_file(config_path()))["first_run_done"], true);
    w.show_and_raise();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.welcome->isVisible());

    // Later closes only hide; the object lives on.
    QFile::remove(config_path());
    // QWidget::close() returns false when the window refuses the close event. Here it hides itself
    // instead, which keeps the object usable. As the file was removed just before, a second write
    // would be noticed.
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(QFile::exists(config_path()));
}

TEST_F(MainWindowTest, ShowAndRaiseRestoresAMinimisedWindow)
{
    window().show();
    window().setWindowState(Qt::WindowMinimized);
    window().show_and_raise();
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(window().windowState().testFlag(Qt::WindowMinimized));
}

TEST_F(MainWindowTest, OpenSettingsReusesAVisibleWindowAndReplacesAHiddenOne)
{
    config(Json{{"hotkey", "ctrl+alt+w"}});
    window().open_settings();
    // A QPointer turns null when its object is deleted, so the test can follow the old window
    // without keeping it alive.
    QPointer<SettingsWindow> first = window().settings_window;
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    window().open_settings();
    EXPECT_EQ(window().settings_window, first);

    // Closing only hides it, so the next open_settings() has to tell a hidden window from a
    // visible one.
    first->close();
    config().set("model", "tiny");
    window().open_settings();
    ASSERT_TRUE(window().settings_window);
    EXPECT_NE(window().settings_window.data(), first.data());
    EXPECT_EQ(current_value(*window().settings_window->model_combo), "tiny");  // built from the stored values
    // The old window may be deleted only once the event loop runs. The result is ignored because
    // the next line checks the same thing.
    pump_until([&] { return first.isNull(); });
    EXPECT_TRUE(first.isNull());
}

TEST_F(MainWindowTest, SettingsSaveReachesTheController)
{
    window().open_settings();
    int announced = 0;
    QObject::connect(&window(), &MainWindow::settingsSaved, [&] { ++announced; });
    const int before = applies();
    // One click has to go all the way: the main window applies the settings to the controller
    // once, announces them once, and the settings window disappears.
    window().settings_window->save_btn->click();
    EXPECT_EQ(applies(), before + 1);
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(window().settings_window->isVisible());
}

TEST_F(MainWindowTest, TestBeforeTheModelIsReadyIsRefusedInRed)
{
    MainWindow& w = window();
    // make_ready() was not called, so the model is not ready and the click must be refused at
    // once. The button stays enabled for another try.
    w.test_btn->click();
    EXPECT_EQ(w.test_status->styleSheet(), "color:#DC2626;");
    EXPECT_EQ(w.test_status->text(), u("Model is still preparing \u2014 wait until the status shows 'Ready'."));
    EXPECT_TRUE(w.test_btn->isEnabled());
}

TEST_F(MainWindowTest, TestWithoutAWorkingMicrophoneEndsInRedAndReenablesTheButton)
{
    config(Json{{"input_device", 4099}});  // no such device
    MainWindow& w = window();
    // Needed to get past the refusal for an unprepared model, so that the test really reaches the
    // microphone.
    make_ready();
    w.test_btn->click();
    // The button is off and the status grey right after the click. The button coming back on is
    // therefore the sign that the test has ended.
    EXPECT_FALSE(w.test_btn->isEnabled());
    EXPECT_EQ(w.test_status->styleSheet(), "color:#555;");
    ASSERT_TRUE(pump_until([&] { return w.test_btn->isEnabled(); }));
    EXPECT_TRUE(w.test_status->text().startsWith(u("\u2717 Error: "))) << w.test_status->text().toStdString();
    // Some reason must follow the prefix; its wording is not fixed here.
    EXPECT_GT(w.test_status->text().size(), u("\u2717 Error: ").size());
    EXPECT_EQ(w.test_status->styleSheet(), "color:#DC2626;");
    std::lock_guard lock(script->m);
    EXPECT_EQ(script->transcribe_count, 0);  // nothing was recorded, so nothing transcribed
}

TEST_F(MainWindowTest, ReportsOfATestWhoseWindowIsGoneAreDropped)
{
    config(Json{{"input_device", 4099}});
    window();
    make_ready();
    window().test_btn->click();
    _window.reset();  // the worker is still running or its reports are still queued
    // The worker ends and its relay goes; nothing is delivered to the destroyed window.
    pump_for(300);
    // A second window on the same controller shows that the abandoned test blocks nothing: a new
    // one runs to its end and reports its own error.
    MainWindow again(config(), controller());
    again.test_btn->click();
    ASSERT_TRUE(pump_until([&] { return again.test_btn->isEnabled(); }));
    EXPECT_TRUE(again.test_status->text().startsWith(u("\u2717 Error: ")));
}

}  // namespace
