// The settings window's enhanced-writing flows, download and test, against a hub stand-in on
// 127.0.0.1.
#include "hub_standin.h"
#include "../writing/enhancer_test_support.h"
#include "enhancer.h"
#include "settings_window.h"
#include "settings_window_fixture.h"

#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// The models folder is fixed once per process, so the whole program shares one settings folder.
const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new SettingsFolderForProcess);

// ---- enhanced writing: download and test ----------------------------------------------------

struct AiReports {
    std::vector<std::pair<QString, bool>> statuses;
    int done = 0;
};

// Runs a flow on this thread, with its reports recorded in order.
AiReports run_flow(void (*flow)(AiRelay&, const QString&), const QString& key)
{
    AiReports r;
    AiRelay relay;
    QObject::connect(&relay, &AiRelay::_sigAiStatus,
                     [&](const QString& m, bool ok) { r.statuses.emplace_back(m, ok); });
    QObject::connect(&relay, &AiRelay::_sigAiDone, [&] { ++r.done; });
    flow(relay, key);
    return r;
}

class AiFlowTest : public SettingsWindowTest {
protected:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        hub.serve(spec.repo.toStdString(), spec.filename.toStdString(), bytes);
        for (const auto& s : enhancer::MODELS())
            remove_model(s);
    }
    void TearDown() override
    {
        for (const auto& s : enhancer::MODELS())
            remove_model(s);
    }

    const enhancer::ModelSpec& spec = enhancer::resolve(QStringLiteral("qwen2.5-1.5b"));
    QByteArray bytes = QByteArray(3 * 1048576 + 12345, 'g');
    HubServer hub;
    ScopedEnv endpoint{"HF_ENDPOINT", hub.endpoint()};
};

TEST_F(AiFlowTest, DownloadReportsEachPercentOnceThenReady)
{
    const AiReports r = run_flow(run_ai_download, spec.key);
    ASSERT_GE(r.statuses.size(), 2u);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.statuses.back(), std::make_pair(spec.label + " is ready. Tick Enable, then Save.", true));
    int last = -1;
    for (std::size_t i = 0; i + 1 < r.statuses.size(); ++i) {
        const auto& [text, ok] = r.statuses[i];
        EXPECT_TRUE(ok);
        const QString prefix = "Downloading " + spec.label + "... ";
        ASSERT_TRUE(text.startsWith(prefix)) << text.toStdString();
        EXPECT_TRUE(text.endsWith("/3 MB)")) << text.toStdString();
        const int pct = text.mid(prefix.size()).section('%', 0, 0).toInt();
        EXPECT_GT(pct, last) << text.toStdString();  // each percentage once, rising
        last = pct;
    }
    EXPECT_TRUE(enhancer::is_cached(spec));

    // A second click answers at once from the cache.
    const AiReports again = run_flow(run_ai_download, spec.key);
    ASSERT_EQ(again.statuses.size(), 1u);
    EXPECT_EQ(again.statuses[0], std::make_pair(spec.label + " already downloaded. Tick Enable, then Save.", true));
    EXPECT_EQ(hub.downloads(), 1);
}

TEST_F(AiFlowTest, FailedDownloadIsRed)
{
    const enhancer::ModelSpec& missing = enhancer::resolve(QStringLiteral("gemma-2-2b"));  // not served
    const AiReports r = run_flow(run_ai_download, missing.key);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_TRUE(r.statuses[0].first.startsWith("Download failed: Could not download " + missing.label + ": "))
        << r.statuses[0].first.toStdString();
    EXPECT_FALSE(r.statuses[0].second);
    EXPECT_EQ(r.done, 1);
}

TEST_F(AiFlowTest, UnknownKeyFallsBackToTheDefaultModel)
{
    write_file(dir.filePath("x.gguf"), "GGUF");
    place_model(enhancer::resolve(), dir.filePath("x.gguf"));
    const AiReports r = run_flow(run_ai_download, QStringLiteral("no-such-model"));
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0].first, enhancer::resolve().label + " already downloaded. Tick Enable, then Save.");
}

TEST_F(AiFlowTest, TestOfAModelNotDownloadedIsRed)
{
    const AiReports r = run_flow(run_ai_test, spec.key);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_EQ(r.statuses[0], std::make_pair("'" + spec.label + "' not downloaded yet. Click Download.", false));
    EXPECT_EQ(r.done, 1);
}

TEST_F(AiFlowTest, TestOfADamagedModelFileFailsInRed)
{
    run_flow(run_ai_download, spec.key);  // 3 MB of "g": downloaded, but no model
    ASSERT_TRUE(enhancer::is_cached(spec));
    const AiReports r = run_flow(run_ai_test, spec.key);
    ASSERT_EQ(r.statuses.size(), 1u);
    EXPECT_TRUE(r.statuses[0].first.startsWith("Failed: ")) << r.statuses[0].first.toStdString();
    EXPECT_FALSE(r.statuses[0].second);
}

TEST_F(AiFlowTest, ButtonsStayDisabledUntilTheWorkerIsDone)
{
    config(Json{{"ai_model", spec.key.toStdString()}});
    SettingsWindow& w = window();
    w.ai_test_btn->click();
    EXPECT_FALSE(w.ai_dl_btn->isEnabled());
    EXPECT_FALSE(w.ai_test_btn->isEnabled());
    EXPECT_EQ(w.ai_status->text(), "Testing...");
    EXPECT_EQ(w.ai_status->styleSheet(), "color:#555;");
    ASSERT_TRUE(pump_until([&] { return w.ai_test_btn->isEnabled(); }));
    EXPECT_TRUE(w.ai_dl_btn->isEnabled());
    EXPECT_EQ(w.ai_status->text(), "'" + spec.label + "' not downloaded yet. Click Download.");
    EXPECT_EQ(w.ai_status->styleSheet(), "color:#DC2626;");

    w.ai_dl_btn->click();
    EXPECT_EQ(w.ai_status->text(), "Preparing download...");
    EXPECT_FALSE(w.ai_test_btn->isEnabled());
    ASSERT_TRUE(pump_until([&] { return w.ai_dl_btn->isEnabled(); }));
    EXPECT_EQ(w.ai_status->text(), spec.label + " is ready. Tick Enable, then Save.");
    EXPECT_EQ(w.ai_status->styleSheet(), "color:#16A34A;");
    EXPECT_FALSE(QFile::exists(config_path()));  // neither flow writes a setting
}

TEST_F(AiFlowTest, ReportsToAReplacedWindowAreDropped)
{
    config(Json{{"ai_model", spec.key.toStdString()}});
    window().ai_dl_btn->click();
    _window.reset();  // replaced while the download runs
    ASSERT_TRUE(pump_until([&] { return enhancer::is_cached(spec); }));
    pump_for(200);
    // The download itself went through; a new window sees it.
    window().ai_dl_btn->click();
    ASSERT_TRUE(pump_until([&] { return window().ai_dl_btn->isEnabled(); }));
    EXPECT_EQ(window().ai_status->text(), spec.label + " already downloaded. Tick Enable, then Save.");
}

}  // namespace
