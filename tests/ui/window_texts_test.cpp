// The windows' texts where they depend on the case: the home window's how-to in the insert mode
// chosen, the sign-in box in this system's words, the download's closing text when "Enable" is
// ticked already, failures that say what to do next, and a long failure text that the settings
// form grows for instead of cutting it off.
#include "../writing/enhancer_test_support.h"
#include "config.h"
#include "controller_fixture.h"
#include "enhancer.h"
#include "main_window.h"
#include "settings_choices.h"
#include "settings_window.h"
#include "sign_in_launcher.h"
#include "test_support.h"
#include "ui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new SettingsFolderForProcess);

std::vector<std::pair<QString, bool>> run_download(const QString& key, bool enabled)
{
    std::vector<std::pair<QString, bool>> statuses;
    AiRelay relay;
    QObject::connect(&relay, &AiRelay::_sigAiStatus, [&](const QString& m, bool ok) { statuses.emplace_back(m, ok); });
    run_ai_download(relay, key, enabled);
    return statuses;
}

class WindowTextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_app();
        for (const auto& s : enhancer::MODELS())
            remove_model(s);
    }
    void TearDown() override
    {
        for (const auto& s : enhancer::MODELS())
            remove_model(s);
    }
    Config& config()
    {
        if (!_config)
            _config = std::make_unique<Config>(dir.filePath("config.json"));
        return *_config;
    }
    // A file in the models folder where the model's GGUF belongs: downloaded, as far as the
    // window can tell, but no model.
    const enhancer::ModelSpec& cached_model()
    {
        write_file(dir.filePath("x.gguf"), "GGUF but not a model");
        place_model(spec, dir.filePath("x.gguf"));
        return spec;
    }

    QTemporaryDir dir;
    ScopedEnv autostart{"XDG_CONFIG_HOME", dir.path()};
    const enhancer::ModelSpec& spec = enhancer::resolve(QStringLiteral("qwen2.5-1.5b"));
    std::unique_ptr<Config> _config;
};

TEST_F(WindowTextsTest, HomeHowToSaysHowTheTextArrives)
{
    struct Case {
        const char* output_mode;
        const char* record_mode;
        const char* text;
    };
    const Case cases[] = {
        {"paste", "toggle",
         "How to use:  Press Ctrl+Alt+W, speak, then press Ctrl+Alt+W again.  The text is pasted wherever your cursor is."},
        {"type", "toggle",
         "How to use:  Press Ctrl+Alt+W, speak, then press Ctrl+Alt+W again.  The text is typed wherever your cursor is."},
        {"type", "push_to_talk",
         "How to use:  Hold Ctrl+Alt+W and speak; release to insert.  The text is typed wherever your cursor is."},
        {"something else", "toggle",
         "How to use:  Press Ctrl+Alt+W, speak, then press Ctrl+Alt+W again.  The text is pasted wherever your cursor is."},
    };
    auto* controller = leak(std::make_unique<Controller>(config(), scripted_parts(std::make_shared<Script>())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output_mode);
        config().set("output_mode", c.output_mode);
        config().set("record_mode", c.record_mode);
        MainWindow w(config(), *controller);
        EXPECT_EQ(w.howto->text().toStdString(), c.text);
        if (QLatin1String(c.output_mode) == QLatin1String("type") && QLatin1String(c.record_mode) == QLatin1String("toggle")) {
            w.show();
            pump_for(50);
            save_screenshot(w.grab().toImage(), "home-type-mode-how-to");
        }
    }
}

TEST_F(WindowTextsTest, SignInBoxSpeaksOfThisSystem)
{
    EXPECT_EQ(startup_label(LauncherStyle::StartupScript), "Start Talvoro when Windows starts");
    EXPECT_EQ(startup_label(LauncherStyle::AutostartEntry), "Start Talvoro when I sign in");
    SettingsWindow w(config());
    // This build's launcher is the desktop's autostart entry, run when the user signs in.
    ASSERT_EQ(native_launcher_style(), LauncherStyle::AutostartEntry);
    EXPECT_EQ(w.cb_startup->text(), "Start Talvoro when I sign in");
}

TEST_F(WindowTextsTest, DownloadedModelAsksOnlyForWhatIsLeftToDo)
{
    cached_model();
    EXPECT_EQ(run_download(spec.key, false),
              (std::vector<std::pair<QString, bool>>{{spec.label + " already downloaded. Tick Enable, then Save.", true}}));
    EXPECT_EQ(run_download(spec.key, true),
              (std::vector<std::pair<QString, bool>>{{spec.label + " already downloaded. Click Save to use it.", true}}));

    // In the window: "Enable" ticked at the click.
    config().set("ai_model", spec.key.toStdString());
    SettingsWindow w(config());
    w.cb_ai->setChecked(true);
    w.show();
    w.ai_dl_btn->click();
    ASSERT_TRUE(pump_until([&] { return w.ai_dl_btn->isEnabled(); }));
    EXPECT_EQ(w.ai_status->text(), spec.label + " already downloaded. Click Save to use it.");
    pump_for(100);
    save_screenshot(w.findChild<QScrollArea*>()->widget()->grab().toImage(), "settings-texts-enable-ticked");
}

TEST_F(WindowTextsTest, FailuresSayWhatToDoNext)
{
    // Nothing listens on port 1 of this machine: the download cannot reach the hub.
    ScopedEnv endpoint{"HF_ENDPOINT", QByteArray("http://127.0.0.1:1")};
    const auto failed = run_download(spec.key, false);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_FALSE(failed[0].second);
    EXPECT_TRUE(failed[0].first.startsWith("Download failed: Could not download " + spec.label + ": "))
        << failed[0].first.toStdString();
    EXPECT_TRUE(failed[0].first.endsWith(". Check your internet connection, then click Download again."))
        << failed[0].first.toStdString();

    cached_model();  // a file that is no model: the test's load fails
    std::vector<std::pair<QString, bool>> tested;
    AiRelay relay;
    QObject::connect(&relay, &AiRelay::_sigAiStatus, [&](const QString& m, bool ok) { tested.emplace_back(m, ok); });
    run_ai_test(relay, spec.key);
    ASSERT_EQ(tested.size(), 1u);
    EXPECT_TRUE(tested[0].first.startsWith("Failed: ")) << tested[0].first.toStdString();
    EXPECT_TRUE(tested[0].first.endsWith(". Pick another model, or click Download to fetch this one again."))
        << tested[0].first.toStdString();
}

TEST_F(WindowTextsTest, ALongFailureTextIsShownWholeWhenScrolledTo)
{
    const QString failure =
        "Download failed: Could not download " + spec.label + ": " +
        QStringLiteral("the hub answered 503 Service Unavailable for the file's metadata request, then the "
                       "connection was reset by the peer while reading the response headers; ")
            .repeated(4) +
        "Check your internet connection, then click Download again.";
    // At the size the window opens with, and on a small screen where the form scrolls from the start.
    for (const int height : {0, 420}) {
        SCOPED_TRACE(height);
        SettingsWindow w(config());
        if (height)
            w.resize(w.width(), height);
        w.show();
        ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
        pump_for(100);
        w._on_ai_status(failure, false);
        pump_for(200);

        auto* area = w.findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        QWidget* content = area->widget();
        area->ensureWidgetVisible(w.ai_status);
        pump_for(100);
        const QString name = height ? QStringLiteral("small") : QStringLiteral("opened");
        save_screenshot(w.grab().toImage(), "settings-long-failure-scrolled-" + name);
        save_screenshot(content->grab().toImage(), "settings-long-failure-content-" + name);
        // The label has the height its wrapped lines need, and all of it lies in the scrolled content.
        EXPECT_GE(w.ai_status->height(), w.ai_status->heightForWidth(w.ai_status->width()));
        const QRect label(w.ai_status->mapTo(content, QPoint(0, 0)), w.ai_status->size());
        EXPECT_TRUE(content->rect().contains(label));
        EXPECT_GE(content->height(), content->heightForWidth(content->width()));
        // Scrolled to the end, the label's last line is in view.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        pump_for(50);
        const QRect in_view(w.ai_status->mapTo(area->viewport(), QPoint(0, 0)), w.ai_status->size());
        EXPECT_LE(in_view.bottom(), area->viewport()->rect().bottom());
    }
}

}  // namespace

namespace {

// The home window's status line while long texts arrive (a model name typed into config.json,
// the enhancement model's download beside "Ready"): it wraps inside the window, nothing of it
// lies beyond the right edge, and the window grows no wider than it opened.
TEST_F(WindowTextsTest, TheHomeStatusLineWrapsInsideTheWindow)
{
    auto script = std::make_shared<Script>();
    config().set("model", "distil-large-v3.5-with-a-name-longer-than-any-preset-ggml-q5_1");
    auto* controller = leak(std::make_unique<Controller>(config(), scripted_parts(script)));
    MainWindow w(config(), *controller);
    w.show_and_raise();
    ASSERT_TRUE(pump_until([&] { return w.isVisible(); }));
    controller->preload_model();
    ASSERT_TRUE(pump_until([&] { return w.status_label->text().contains("Ready"); }));
    const int opened_width = w.width();
    const QString downloads[] = {
        QStringLiteral("Downloading Qwen2.5 1.5B \u2014 better quality (~1.1 GB)... 37% (412/1066 MB)"),
        QStringLiteral("Downloading enhancement model: ") + QStringLiteral("a very long model label ").repeated(6),
    };
    for (const QString& text : downloads) {
        SCOPED_TRACE(text.toStdString());
        emit controller->enhancerProgress(text);
        pump_for(100);
        ASSERT_TRUE(w.status_label->text().endsWith(text));
        auto* area = w.findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        const QRect label(w.status_label->mapTo(area->viewport(), QPoint(0, 0)), w.status_label->size());
        EXPECT_LE(label.right(), area->viewport()->rect().right()) << "cut off on the right";
        EXPECT_GE(w.status_label->height(), w.status_label->heightForWidth(w.status_label->width()));
        EXPECT_EQ(w.width(), opened_width);
        save_screenshot(w.grab().toImage(), QStringLiteral("home-long-status-%1").arg(text.size()));
    }
}

}  // namespace
