// The tray: icon colour and tooltip for every pair of dictation and model state, the balloon
// rules, the menu with and without a history window, the hooks and Quit.
#include "icons.h"
#include "test_support.h"
#include "tray_fixture.h"
#include "ui_support.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// Counts the calls that reach the home window, so a test sees both that an entry works and that it
// fires once.
class Hooks : public HomeWindowHooks {
public:
    int shown = 0;
    int settings = 0;
    void show_and_raise() override { ++shown; }
    void open_settings() override { ++settings; }
};

class HistoryHook : public RaisableWindow {
public:
    int shown = 0;
    void show_and_raise() override { ++shown; }
};

// QIcon has no comparison of its own, so icons are drawn at a fixed size and in one pixel format
// and compared as images.
QImage icon_image(const QIcon& icon)
{
    return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
}

class TrayTest : public TrayFixture {
protected:
    // The tray is built at the first call and reused afterwards, so with_history matters in that
    // call alone. A test that needs particular settings calls config() first, because the tray
    // reads some of them once, when it is built.
    RecordingTray& tray(bool with_history = true)
    {
        if (!_tray)
            _tray = std::make_unique<RecordingTray>(ui_app(), config(), controller(), &hooks,
                                                    with_history ? &history : nullptr);
        return *_tray;
    }
    // Separators have no text to compare, so they appear as "---" and their places are checked
    // along with the entries.
    QStringList menu_texts()
    {
        QStringList out;
        for (QAction* a : tray().menu().actions())
            out << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return out;
    }
    // The label has to match exactly, shortcut included. The tests trigger the result directly, so
    // a label that is not in the menu would give them a null pointer.
    QAction* action(const QString& text)
    {
        for (QAction* a : tray().menu().actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // The tray holds pointers to these two objects. They belong to the derived class and are
    // destroyed before the base class's _tray member, which is why TearDown() has to drop the tray
    // first.
    Hooks hooks;
    HistoryHook history;
};

TEST_F(TrayTest, StartsGreyWithLoadingTooltip)
{
    // No signal has been sent yet: grey and "Loading model..." are the state the tray is built
    // with, and building it raises no balloon.
    RecordingTray& t = tray();
    EXPECT_EQ(t.icon_state(), "loading");
    EXPECT_EQ(t.tray().toolTip(), "Talvoro - Loading model...");
    EXPECT_EQ(icon_image(t.tray().icon()), icon_image(make_icon("loading")));
    EXPECT_TRUE(t.balloons.empty());
}

TEST_F(TrayTest, IconAndTooltipForEveryStatePair)
{
    struct Case {
        const char* model_status;
        const char* state;
        const char* icon;
        const char* status_text;
    };
    // A dictation state other than idle decides the icon: recording looks the same with a model
    // that is loading, ready or broken. When idle, the model status decides, with downloading
    // sharing the loading icon. A state the tray does not know is passed on as the icon's name,
    // with the text "Ready" when the model is ready.
    const Case cases[] = {
        {"loading", "idle", "loading", "Loading model..."},
        {"downloading", "idle", "loading", "Downloading small.en... 42% (203/484 MB)"},
        {"ready", "idle", "idle", "Ready"},
        {"error", "idle", "error", "Error - check settings"},
        {"loading", "recording", "recording", "Recording..."},
        {"downloading", "recording", "recording", "Recording..."},
        {"ready", "recording", "recording", "Recording..."},
        {"error", "recording", "recording", "Recording..."},
        {"ready", "transcribing", "transcribing", "Transcribing..."},
        {"loading", "transcribing", "transcribing", "Transcribing..."},
        {"ready", "enhancing", "enhancing", "Enhancing..."},
        {"downloading", "enhancing", "enhancing", "Enhancing..."},
        {"ready", "error", "error", "Error - check settings"},
        {"loading", "error", "error", "Error - check settings"},
        {"error", "error", "error", "Error - check settings"},
        {"ready", "something-new", "something-new", "Ready"},
    };
    RecordingTray& t = tray();
    Controller& c = controller();
    // Both texts are sent before the loop, so they are known in all rows. The progress text is
    // kept although no download is announced yet, and shows once a row sets "downloading".
    emit c.info("Model 'small.en' ready (cpu).");
    emit c.modelProgress("Downloading small.en... 42% (203/484 MB)");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.model_status) + " / " + k.state);
        // Each row sets both halves of the state, so nothing from the row before it remains. The
        // signals are handled within emit, so the results can be read straight away.
        emit c.modelStatusChanged(k.model_status);
        emit c.statusChanged(k.state);
        EXPECT_EQ(t.icon_state(), k.icon);
        EXPECT_EQ(t.status_text(), k.status_text);
        // The info line is left out while downloading: the progress text stands alone.
        const QString expected = QStringLiteral("Talvoro - %1").arg(k.status_text) +
                                 (QLatin1String(k.model_status) == "downloading"
                                      ? QString()
                                      : QStringLiteral("\nModel 'small.en' ready (cpu)."));
        EXPECT_EQ(t.tray().toolTip(), expected);
        EXPECT_EQ(icon_image(t.tray().icon()), icon_image(make_icon(k.icon)));
    }
}

TEST_F(TrayTest, DownloadWithoutProgressYetAndProgressWhileNotDownloading)
{
    RecordingTray& t = tray();
    Controller& c = controller();
    // A download that has not reported progress yet falls back to a general text, which the first
    // progress message replaces.
    emit c.modelStatusChanged("downloading");
    EXPECT_EQ(t.tray().toolTip(), "Talvoro - Downloading model...");
    emit c.modelProgress("Downloading small.en... 1% (4/484 MB)");
    EXPECT_EQ(t.tray().toolTip(), "Talvoro - Downloading small.en... 1% (4/484 MB)");

    // Once ready, the enhancement model's pre-warm progress changes nothing visible.
    emit c.modelStatusChanged("ready");
    emit c.info("Model 'small.en' ready (cpu).");
    // The tooltip is remembered and later compared with its exact text too, so the test would also
    // notice if it had been wrong before the progress message came.
    const QString before = t.tray().toolTip();
    emit c.modelProgress("Downloading Qwen2.5 0.5B... 37% (146/397 MB)");
    EXPECT_EQ(t.tray().toolTip(), before);
    EXPECT_EQ(before, "Talvoro - Ready\nModel 'small.en' ready (cpu).");
}

TEST_F(TrayTest, BalloonsFollowModelStatusAndFailureMessages)
{
    RecordingTray& t = tray();
    Controller& c = controller();
    struct Step {
        enum { Model, Info, Status } kind;
        const char* value;
        std::optional<Balloon> balloon;
    };
    const Step steps[] = {
        {Step::Model, "loading", std::nullopt},
        {Step::Model, "downloading", Balloon{"Downloading the selected model...", "loading", 3000}},
        {Step::Model, "ready", Balloon{"Model ready. Press your hotkey to dictate.", "idle", 3000}},
        // A model failure waits for the message that explains it, which is then its one balloon.
        {Step::Model, "error", std::nullopt},
        {Step::Info, "Model load FAILED: disk", Balloon{"Model load FAILED: disk", "error", 6000}},
        {Step::Info, "Canceled.", std::nullopt},
        {Step::Info, "Inserted: hello there", std::nullopt},
        {Step::Info, "Inserted: The build failed again.", Balloon{"Inserted: The build failed again.", "error", 5000}},
        {Step::Info, "Transcription error: boom", Balloon{"Transcription error: boom", "error", 5000}},
        {Step::Info, "Model download failed: disk", Balloon{"Model download failed: disk", "error", 5000}},
        {Step::Info, "ERRORS ahead", Balloon{"ERRORS ahead", "error", 5000}},
        {Step::Info, "Recording too short - ignored.", std::nullopt},
        {Step::Status, "error", std::nullopt},
        {Step::Status, "recording", std::nullopt},
        {Step::Model, "bogus", std::nullopt},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        const std::size_t before = t.balloons.size();
        if (s.kind == Step::Model)
            emit c.modelStatusChanged(s.value);
        else if (s.kind == Step::Info)
            emit c.info(s.value);
        else
            emit c.statusChanged(s.value);
        if (!s.balloon) {
            EXPECT_EQ(t.balloons.size(), before);
            continue;
        }
        ASSERT_EQ(t.balloons.size(), before + 1);
        EXPECT_EQ(t.balloons.back().text, s.balloon->text);
        EXPECT_EQ(t.balloons.back().icon, s.balloon->icon);
        EXPECT_EQ(t.balloons.back().msecs, s.balloon->msecs);
    }
}

TEST_F(TrayTest, InfoWithoutBalloonStillBecomesTheSecondTooltipLine)
{
    RecordingTray& t = tray();
    Controller& c = controller();
    emit c.modelStatusChanged("ready");
    // This message raises no balloon, so the tooltip is the place where the user can still read
    // it.
    emit c.info("Canceled.");
    EXPECT_EQ(t.tray().toolTip(), "Talvoro - Ready\nCanceled.");
    // The tooltip is rebuilt at each signal: the state gives the first line, and the info that
    // arrives afterwards replaces "Canceled." in the second.
    emit c.statusChanged("error");
    emit c.info("Transcription error: boom");
    EXPECT_EQ(t.tray().toolTip(), "Talvoro - Error - check settings\nTranscription error: boom");
    EXPECT_EQ(icon_image(t.tray().icon()), icon_image(make_icon("error")));
}

// A model failure that no message explains in time: its balloon says what the tray knows.
TEST_F(TrayTest, AModelFailureWithoutItsMessageShowsTheLastOneAfterAWhile)
{
    RecordingTray& t = tray();
    Controller& c = controller();
    const std::pair<const char*, const char*> cases[] = {
        {"", "Model failed to load."},
        {"Recording too short - ignored.", "Recording too short - ignored."},
    };
    for (const auto& [last, shown] : cases) {
        SCOPED_TRACE(shown);
        if (*last)
            emit c.info(last);
        const std::size_t before = t.balloons.size();
        emit c.modelStatusChanged("error");
        EXPECT_EQ(t.balloons.size(), before);
        ASSERT_TRUE(pump_until([&] { return t.balloons.size() == before + 1; }));
        EXPECT_EQ(t.balloons.back().text, shown);
        EXPECT_EQ(t.balloons.back().icon, "error");
        EXPECT_EQ(t.balloons.back().msecs, 6000);
    }
}

// No dictation can work after a model failure, so the tray does not look ready.
TEST_F(TrayTest, ModelErrorWhileIdleShowsTheErrorStateAndWhy)
{
    RecordingTray& t = tray();
    Controller& c = controller();
    // In the controller's order: the status, then the message that explains it.
    emit c.modelStatusChanged("error");
    emit c.info("Model load failed: damaged file");
    EXPECT_EQ(t.icon_state(), "error");
    EXPECT_EQ(icon_image(t.tray().icon()), icon_image(make_icon("error")));
    EXPECT_EQ(t.tray().toolTip(), "Talvoro - Error - check settings\nModel load failed: damaged file");
    ASSERT_EQ(t.balloons.size(), 1u);
    EXPECT_EQ(t.balloons.back().text, "Model load failed: damaged file");
    EXPECT_EQ(t.balloons.back().msecs, 6000);
    pump_for(TrayApp::ERROR_EXPLANATION_MS + 100);
    EXPECT_EQ(t.balloons.size(), 1u) << "the failure came in a second balloon";
}

TEST_F(TrayTest, MenuWithHistoryWindow)
{
    config(Json{{"history_hotkey", "ctrl+alt+v"}});
    EXPECT_EQ(menu_texts(), (QStringList{"Hotkey: Ctrl+Alt+W (press)", "---", "Open Talvoro", "Start / stop dictation",
                                         "Transcription history (Ctrl+Alt+V)", "Settings...", "---", "Quit"}));
    // The first entry just displays the hotkey and cannot be clicked.
    EXPECT_FALSE(tray().menu().actions().front()->isEnabled());
}

TEST_F(TrayTest, MenuWithoutHistoryWindowHasSevenEntries)
{
    config();
    // This call builds the tray without a history window. It must come before menu_texts(), whose
    // own call to tray() would otherwise build one with it.
    tray(false);
    EXPECT_EQ(menu_texts(), (QStringList{"Hotkey: Ctrl+Alt+W (press)", "---", "Open Talvoro", "Start / stop dictation",
                                         "Settings...", "---", "Quit"}));
}

TEST_F(TrayTest, HistoryEntryWithoutHistoryHotkey)
{
    for (const Json& value : {Json(""), Json(nullptr)}) {
        // Each value needs a new store, controller and tray, since the history label is set when
        // the tray is built. The tray goes first because it refers to the other two.
        _tray.reset();
        _controller = nullptr;
        _config = nullptr;
        config(Json{{"history_hotkey", value}});
        // contains() on a string list compares whole entries, so a label with an empty pair of
        // brackets at its end would not pass.
        EXPECT_TRUE(menu_texts().contains("Transcription history")) << value.dump();
    }
}

TEST_F(TrayTest, HeaderFollowsSavedSettingsButTheHistoryLabelIsFixed)
{
    config(Json{{"hotkey", "ctrl+shift+f9"}});
    EXPECT_EQ(menu_texts().front(), "Hotkey: Ctrl+Shift+F9 (press)");
    // Changing the store does not touch the menu by itself; refresh_header() rereads the hotkey
    // and the record mode. The history entry keeps "Ctrl+Alt+V" although the store now says
    // "alt+h".
    config().update(Json{{"record_mode", "push_to_talk"}, {"hotkey", "ctrl+alt+w"}, {"history_hotkey", "alt+h"}});
    tray().refresh_header();
    EXPECT_EQ(menu_texts().front(), "Hotkey: Ctrl+Alt+W (hold)");
    EXPECT_TRUE(menu_texts().contains("Transcription history (Ctrl+Alt+V)"));
    // An unknown record mode is described as "press", the same as toggle.
    config().set("record_mode", "something");
    tray().refresh_header();
    EXPECT_EQ(menu_texts().front(), "Hotkey: Ctrl+Alt+W (press)");
}

TEST_F(TrayTest, MenuEntriesAndDoubleClickReachTheirHooks)
{
    tray();
    action("Open Talvoro")->trigger();
    EXPECT_EQ(hooks.shown, 1);
    action("Settings...")->trigger();
    EXPECT_EQ(hooks.settings, 1);
    action("Transcription history (Ctrl+Alt+V)")->trigger();
    EXPECT_EQ(history.shown, 1);

    // The signal is sent by hand, so no desktop tray has to be clicked. The count is still 1 from
    // the menu entry above, and the three other kinds of click must leave it there.
    emit tray().tray().activated(QSystemTrayIcon::Trigger);
    emit tray().tray().activated(QSystemTrayIcon::MiddleClick);
    emit tray().tray().activated(QSystemTrayIcon::Context);
    EXPECT_EQ(hooks.shown, 1);
    emit tray().tray().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(hooks.shown, 2);
}

TEST_F(TrayTest, StartStopEntryTogglesDictation)
{
    tray();
    action("Start / stop dictation")->trigger();
    // Recording starts even though no model has been loaded; readiness counts when the recording
    // ends.
    EXPECT_EQ(controller().state(), "recording");
    EXPECT_TRUE(controller().recorder().is_recording());
    action("Start / stop dictation")->trigger();
    // The model is not ready: the recording is dropped with a message and the state returns.
    EXPECT_EQ(controller().state(), "idle");
    EXPECT_FALSE(controller().recorder().is_recording());
}

TEST_F(TrayTest, GreetingBalloon)
{
    // The greeting names the stored hotkey, here not the default, so a fixed text would fail.
    config(Json{{"hotkey", "ctrl+alt+d"}});
    tray().show_greeting();
    ASSERT_EQ(tray().balloons.size(), 1u);
    EXPECT_EQ(tray().balloons[0].text, "v0.6.4 running in the tray. Press Ctrl+Alt+D to dictate.");
    EXPECT_EQ(tray().balloons[0].icon, "idle");
    EXPECT_EQ(tray().balloons[0].msecs, 4000);
}

TEST_F(TrayTest, QuitWhileRecordingStopsTheRecorderHidesTheIconAndEndsTheLoop)
{
    tray();
    controller().toggle();
    // Both conditions are checked before quitting. Without them the checks at the end would also
    // pass for a recorder that never started or an icon that was never shown.
    ASSERT_TRUE(controller().recorder().is_recording());
    ASSERT_TRUE(tray().tray().isVisible());
    // Quit has to run inside the event loop, since ending a loop that has not started has no
    // effect. The timer with delay 0 fires once exec() is running.
    QTimer::singleShot(0, &tray(), [this] { tray().quit(); });
    // If Quit does not end the loop, this timer does so after ten seconds with code 7. The test
    // then fails on the exit code instead of hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(7); });  // only if Quit failed
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(controller().recorder().is_recording());
    EXPECT_FALSE(tray().tray().isVisible());
}

TEST_F(TrayTest, QuitGoesOnWhenShutdownFails)
{
    // Claims to be recording, so that shutdown calls stop(), which throws as a device that has
    // disappeared would.
    class FailingRecorder : public ScriptedRecorder {
    public:
        using ScriptedRecorder::ScriptedRecorder;
        bool is_recording() const override { return true; }
        AudioBuffer stop() override { throw std::runtime_error("device vanished"); }
    };
    ControllerParts parts = scripted_parts(script);
    // The recorder is swapped before the parts are moved into the controller, and _controller is
    // set before tray() is called, so the tray is built on this controller and not on the
    // fixture's usual one.
    parts.recorder = std::make_unique<FailingRecorder>(script);
    _controller = leak(std::make_unique<Controller>(config(), std::move(parts)));
    tray();
    QTimer::singleShot(0, &tray(), [this] { tray().quit(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QApplication::exit(7); });
    guard.start(10000);
    // Code 0 means that Quit itself ended the loop although stopping the recorder threw.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(tray().tray().isVisible());
    // The exception does not reach the user's way out, but its text is kept in error.log in the
    // settings folder.
    EXPECT_TRUE(read_file(path("error.log")).contains("device vanished"));
}

}  // namespace
