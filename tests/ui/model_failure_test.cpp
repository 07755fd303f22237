// After the speech model failed to download or load: the tray shows the error state, and the
// user has ways to try again without a restart (picking the model again, the next dictation, the
// home window's test). And while models download, each download shows its own progress under its
// own name, wherever it was started from.
#include "controller_fixture.h"
#include "icons.h"
#include "main_window.h"
#include "settings_window.h"
#include "test_support.h"
#include "tray.h"
#include "ui_support.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <atomic>

using namespace talvoro;
using namespace talvoro::test;

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// What the hub side of model preparation was asked, and how it answers.
struct Hub {
    std::mutex m;
    std::atomic<bool> cached{false};
    std::atomic<bool> fails{true};
    std::shared_ptr<Gate> gate;                  // a download waits here when set
    std::function<void(const QString&, const ProgressCallback&)> during;  // runs inside the download
    QStringList downloads;                       // model names, in order
};

// The tray, its balloons recorded instead of sent to the desktop, each clicked away as it shows.
class RecordingTray : public TrayApp {
public:
    using TrayApp::TrayApp;
    QStringList balloons;

protected:
    void _show_balloon(const QString& text, const QString&, int) override
    {
        balloons << text;
        _balloon_done();
    }
};

class ModelFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_app();
        QDir().mkpath(appdata.settings_dir());
    }

    Config& config()
    {
        if (!_config)
            _config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
        return *_config;
    }
    Controller& controller()
    {
        if (!_controller) {
            ControllerParts parts = scripted_parts(script);
            parts.is_cached = [hub = hub](const QString&) { return hub->cached.load(); };
            parts.download = [hub = hub](const QString& name, const ProgressCallback& progress) {
                {
                    std::lock_guard lock(hub->m);
                    hub->downloads << name;
                }
                if (hub->during)
                    hub->during(name, progress);
                if (hub->gate)
                    hub->gate->wait();
                if (hub->fails)
                    throw std::runtime_error("the model hub answered HTTP 500");
            };
            parts.prewarm_enhancer = [](const QString&, const std::function<void(const QString&)>& info,
                                        const std::function<void(const QString&)>& progress) {
                info("Downloading enhancement model: Qwen 2.5 0.5B...");
                progress("Enhancement model Qwen 2.5 0.5B: 40%");
            };
            _controller = leak(std::make_unique<Controller>(config(), std::move(parts)));
            // Queued to this thread, in the order of emission.
            QObject::connect(_controller, &Controller::modelStatusChanged, &_receiver,
                             [this](const QString& s) { statuses << s; });
            QObject::connect(_controller, &Controller::modelProgress, &_receiver, [this](const QString& t) { progress << t; });
        }
        return *_controller;
    }
    RecordingTray& tray()
    {
        if (!_tray)
            _tray = std::make_unique<RecordingTray>(ui_app(), config(), controller(), nullptr, nullptr);
        return *_tray;
    }
    MainWindow& window()
    {
        if (!_window)
            _window = std::make_unique<MainWindow>(config(), controller());
        return *_window;
    }
    int download_count()
    {
        std::lock_guard lock(hub->m);
        return static_cast<int>(hub->downloads.size());
    }
    // Starts the first preparation and waits until it has failed.
    void fail_first_preparation()
    {
        tray();
        window();
        controller().preload_model();
        ASSERT_TRUE(pump_until([&] { return controller().model_failed() && statuses.contains("error"); }));
        ASSERT_EQ(download_count(), 1);
    }
    // Lets the hub answer and waits for the preparation that follows to succeed.
    bool becomes_ready()
    {
        return pump_until([&] { return controller().model_ready() && statuses.endsWith("ready"); });
    }

    TempAppData appdata;
    ScopedEnv autostart{"XDG_CONFIG_HOME", appdata.base()};
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    QObject _receiver;
    QStringList statuses;
    QStringList progress;
    Config* _config = nullptr;
    Controller* _controller = nullptr;
    std::unique_ptr<RecordingTray> _tray;
    std::unique_ptr<MainWindow> _window;
};

TEST_F(ModelFailure, TheTrayShowsTheErrorStateAndSaysWhy)
{
    fail_first_preparation();
    EXPECT_EQ(tray().icon_state(), "error");
    EXPECT_EQ(tray().tray().icon().pixmap(32).toImage(), make_icon("error").pixmap(32).toImage());
    EXPECT_EQ(tray().tray().toolTip(),
              "Talvoro - Error - check settings\nModel download failed: the model hub answered HTTP 500");
    EXPECT_EQ(window().status_label->text(), u("\u26AB  Model problem \u2014 check the tray   \u00b7   small.en"));
}

TEST_F(ModelFailure, PickingTheSameModelAgainOnTheHomeWindowRetries)
{
    fail_first_preparation();
    hub->fails = false;
    const int row = window().model_combo->findData("small.en");
    ASSERT_GE(row, 0);
    emit window().model_combo->activated(row);  // the user picks the row already shown
    ASSERT_TRUE(becomes_ready());
    EXPECT_EQ(download_count(), 2);
    EXPECT_EQ(tray().icon_state(), "idle");
    EXPECT_TRUE(tray().tray().toolTip().startsWith("Talvoro - Ready\n")) << tray().tray().toolTip().toStdString();

    // Once ready, picking it again changes nothing.
    emit window().model_combo->activated(row);
    pump_for(100);
    EXPECT_EQ(download_count(), 2);
}

TEST_F(ModelFailure, TheNextStartRequestRetries)
{
    fail_first_preparation();
    hub->fails = false;
    controller().toggle();  // the hotkey or the tray's start entry
    EXPECT_EQ(controller().state(), "recording");
    ASSERT_TRUE(becomes_ready());
    EXPECT_EQ(download_count(), 2);
    // Without a failure, a start prepares nothing.
    controller().cancel();
    controller().toggle();
    controller().cancel();
    pump_for(100);
    EXPECT_EQ(download_count(), 2);
}

TEST_F(ModelFailure, TheHomeWindowTestSaysTheModelFailedAndRetries)
{
    fail_first_preparation();
    hub->gate = std::make_shared<Gate>();
    window().test_btn->click();
    EXPECT_EQ(window().test_status->text(),
              u("The model could not be prepared (Model download failed: the model hub answered HTTP 500) \u2014 "
                "preparing it again; wait until the status shows 'Ready'."));
    ASSERT_TRUE(pump_until([&] { return download_count() == 2; }));
    // While it prepares again, the test says so as before.
    window().test_btn->click();
    EXPECT_EQ(window().test_status->text(), u("Model is still preparing \u2014 wait until the status shows 'Ready'."));
    // It fails again: the line no longer says that anything prepares.
    hub->gate->open();
    ASSERT_TRUE(pump_until([&] { return !window().test_status->text().startsWith("Model is still preparing"); }));
    EXPECT_EQ(window().test_status->text(),
              u("\u2717 The model could not be prepared: Model download failed: the model hub answered HTTP 500. "
                "Pick the model again above, or click Test to try again."));
    hub->fails = false;
    window().test_btn->click();
    ASSERT_TRUE(becomes_ready());
    EXPECT_EQ(download_count(), 3);
    EXPECT_EQ(window().test_status->text(), u("The model is ready \u2014 click Test my system to run the test."));
}

TEST_F(ModelFailure, SettingsSavedAgainRetryAsBefore)
{
    fail_first_preparation();
    hub->fails = false;
    window().open_settings();
    window().settings_window->save_btn->click();
    ASSERT_TRUE(becomes_ready());
    EXPECT_EQ(download_count(), 2);
    window().settings_window->close();
}

// The user switches from tiny.en to base.en while tiny.en downloads: base.en is fetched at once,
// and tiny.en's download ends at its next progress report without a word of failure.
TEST_F(ModelFailure, AModelChosenDuringADownloadTakesOverAtOnce)
{
    config().set("model", "tiny.en");
    hub->fails = false;
    auto switched = std::make_shared<std::atomic<bool>>(false);
    auto never = std::make_shared<Gate>();  // the rest of tiny.en: it only comes when not canceled
    hub->during = [switched, never](const QString& name, const ProgressCallback& report) {
        if (name != "tiny.en") {
            report(30, 100);
            return;
        }
        report(10, 100);
        while (!*switched)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        report(50, 100);
        never->wait();
    };
    tray();
    window();
    controller().preload_model();
    ASSERT_TRUE(pump_until([&] { return progress.contains("Downloading tiny.en... 10% (0/0 MB)"); }));

    // As the settings window saves a model choice.
    config().set("model", "base.en");
    config().save();
    controller().apply_settings();
    *switched = true;
    const bool ready = pump_until([&] { return controller().model_ready() && statuses.endsWith("ready"); }, 10000);
    never->open();
    ASSERT_TRUE(ready) << "base.en waited for the rest of tiny.en";
    {
        std::lock_guard lock(hub->m);
        EXPECT_EQ(hub->downloads, (QStringList{"tiny.en", "base.en"}));
    }
    EXPECT_EQ(progress, (QStringList{"Downloading tiny.en...", "Downloading tiny.en... 10% (0/0 MB)",
                                     "Downloading base.en...", "Downloading base.en... 30% (0/0 MB)"}));
    EXPECT_EQ(statuses, (QStringList{"downloading", "downloading", "loading", "ready"}));
    for (const QString& balloon : tray().balloons)
        EXPECT_FALSE(balloon.contains("failed")) << balloon.toStdString();
}

TEST_F(ModelFailure, TheEnhancementModelsDownloadAtStartUpShowsItsOwnProgress)
{
    config().set("ai_format", true);
    hub->cached = true;
    tray();
    window();
    int shown = 0;
    QObject::connect(&controller(), &Controller::enhancerProgress, [&](const QString& text) {
        if (!text.isEmpty())
            ++shown;
    });
    QString tray_during, window_during;
    QObject::connect(&controller(), &Controller::enhancerProgress, &tray(), [&](const QString& text) {
        if (!text.isEmpty()) {
            tray_during = tray().tray().toolTip();
            window_during = window().status_label->text();
        }
    });
    controller().preload_model();
    ASSERT_TRUE(pump_until([&] { return shown == 1 && !tray_during.isEmpty(); }));
    EXPECT_EQ(tray_during.section('\n', 0, 0), "Talvoro - Ready - Enhancement model Qwen 2.5 0.5B: 40%");
    EXPECT_TRUE(window_during.endsWith(u("   \u00b7   Enhancement model Qwen 2.5 0.5B: 40%"))) << window_during.toStdString();
    // When it has ended, the tray and the window are back to plain ready.
    ASSERT_TRUE(pump_until([&] { return tray().status_text() == "Ready"; }));
    EXPECT_TRUE(window().status_label->text().endsWith("model: small.en (CPU)")) << window().status_label->text().toStdString();
}

}  // namespace

// A dictation started while the model downloads: the tray and the home window say it records,
// also while the download's progress goes on arriving.
TEST_F(ModelFailure, RecordingDuringADownloadShowsRecording)
{
    hub->fails = false;
    hub->gate = std::make_shared<Gate>();
    auto recording = std::make_shared<std::atomic<bool>>(false);
    hub->during = [recording](const QString&, const ProgressCallback& report) {
        report(10, 100);
        while (!*recording)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        report(50, 100);
    };
    tray();
    window();
    controller().preload_model();
    ASSERT_TRUE(pump_until([&] { return progress.contains("Downloading small.en... 10% (0/0 MB)"); }));
    EXPECT_EQ(tray().tray().toolTip(), "Talvoro - Downloading small.en... 10% (0/0 MB)");
    controller().toggle();
    *recording = true;
    ASSERT_TRUE(pump_until([&] { return progress.contains("Downloading small.en... 50% (0/0 MB)"); }));
    pump_for(50);
    EXPECT_EQ(tray().tray().toolTip(), "Talvoro - Recording...");
    EXPECT_TRUE(window().status_label->text().startsWith(u("\U0001F534  Recording\u2026")))
        << window().status_label->text().toStdString();
    controller().cancel();
    hub->gate->open();
    ASSERT_TRUE(becomes_ready());
}

// Settings saved with a model that is not downloaded yet while a dictation transcribes: that
// transcription, done with the old model, does not make the new one ready, so the next
// dictation waits for the download instead of being transcribed with no model.
TEST_F(ModelFailure, ATranscriptionDoneDuringASwitchDoesNotMakeTheNewModelReady)
{
    hub->cached = true;
    hub->fails = false;
    tray();
    window();
    controller().preload_model();
    ASSERT_TRUE(becomes_ready());
    statuses.clear();
    auto transcription = std::make_shared<Gate>();
    script->transcribe_gate = transcription;
    controller().toggle();
    controller().toggle();
    ASSERT_EQ(controller().state(), "transcribing");

    hub->cached = false;
    hub->gate = std::make_shared<Gate>();
    config().set("model", "base.en");
    controller().apply_settings();
    ASSERT_TRUE(pump_until([&] { return download_count() == 1 && statuses.contains("downloading"); }));
    transcription->open();
    ASSERT_TRUE(pump_until([&] { return controller().state() == "idle"; }));
    EXPECT_FALSE(controller().model_ready());

    QStringList outcomes;
    QObject::connect(&controller(), &Controller::dictationOutcome, &tray(), [&](const QString& o) { outcomes << o; });
    controller().toggle();
    controller().toggle();
    ASSERT_TRUE(pump_until([&] { return !outcomes.isEmpty(); }));
    EXPECT_EQ(outcomes.front(), "waiting");
    EXPECT_EQ(script->transcribe_count, 1);

    hub->cached = true;
    hub->gate->open();
    ASSERT_TRUE(becomes_ready());
    // A dictation that waited for the model goes to the clipboard, not into a window; this rig
    // has no clipboard, so it is kept in the history only.
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes.back(), "kept");
    EXPECT_EQ(script->transcribe_count, 2);
}
