// Failures the user must act on reach the screen: an unreadable settings or history file, a save
// that failed, a hotkey whose stored value cannot be installed. Besides their console lines they
// become tray balloons, once per distinct message, including those that happened before the tray
// existed and those reported from worker threads.
#include "history.h"
#include "test_support.h"
#include "tray_fixture.h"
#include "ui_support.h"
#include "user_notice.h"

#include <QDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

using namespace talvoro;
using namespace talvoro::test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class TrayNotices : public TrayFixture {
protected:
    void SetUp() override
    {
        TrayFixture::SetUp();
        start_without_earlier_notices();
    }

    RecordingTray& tray()
    {
        if (!_tray) {
            _tray = std::make_unique<RecordingTray>(ui_app(), config(), controller(), nullptr, nullptr);
            _tray->receive_notices();
        }
        return *_tray;
    }
    QStringList error_balloons()
    {
        QStringList out;
        for (const Balloon& b : tray().balloons)
            if (b.icon == "error")
                out << b.text;
        return out;
    }
};

TEST_F(TrayNotices, UnreadableSettingsAtStartUpBecomeABalloonOnceTheTrayIsThere)
{
    write_file(path("config.json"), "{\"model\": \"b\xFF\"}");
    CaptureStdout();
    config();  // read before the tray exists, as at start-up
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.rfind("[config] failed to load, using defaults: ", 0), 0u);
    tray();
    ASSERT_TRUE(pump_until([&] { return !error_balloons().isEmpty(); }));
    EXPECT_EQ(error_balloons(),
              QStringList{"The settings could not be read (the file is not valid UTF-8 text). Talvoro uses the "
                          "defaults; the file is kept, not written over."});
    EXPECT_EQ(tray().balloons.front().msecs, 8000);

    // The first save keeps the file aside and says where, in a balloon too.
    CaptureStdout();
    config().save();
    GetCapturedStdout();
    ASSERT_TRUE(pump_until([&] { return error_balloons().size() == 2; }));
    EXPECT_TRUE(error_balloons()[1].startsWith("The settings file that could not be read is kept as " +
                                               path("config.json") + ".unreadable-"))
        << error_balloons()[1].toStdString();
}

TEST_F(TrayNotices, EachDistinctNoticeShowsOnceEvenFromWorkers)
{
    tray();
    std::thread([] {
        user_notice("The dictation history could not be saved: disk full");
        user_notice("The dictation history could not be saved: disk full");
        user_notice("The settings could not be saved: read-only folder");
    }).join();
    user_notice("The dictation history could not be saved: disk full");
    ASSERT_TRUE(pump_until([&] { return error_balloons().size() == 2; }));
    pump_for(50);
    EXPECT_EQ(error_balloons(), (QStringList{"The dictation history could not be saved: disk full",
                                             "The settings could not be saved: read-only folder"}));
}

TEST_F(TrayNotices, AFailedHistorySaveBecomesABalloon)
{
    tray();
    History history(path("history.json"));
    // A file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 2048;
    CaptureStdout();
    setrlimit(RLIMIT_FSIZE, &small);
    // On the transcription worker, as a dictation is recorded.
    std::thread([&] { history.add(QString(4000, QLatin1Char('x'))); }).join();
    setrlimit(RLIMIT_FSIZE, &old);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("[history] failed to save: "), std::string::npos) << out;
    ASSERT_TRUE(pump_until([&] {
        for (const QString& b : error_balloons())
            if (b.startsWith("The dictation history could not be saved: "))
                return true;
        return false;
    })) << error_balloons().join(" | ").toStdString();
}

TEST_F(TrayNotices, AHotkeyWhoseStoredValueIsNoComboIsShown)
{
    struct Case {
        const char* key;
        Json value;
        const char* notice;  // "" when nothing is wrong
    };
    const Case cases[] = {
        {"hotkey", 123,
         "The dictation hotkey could not be installed: the setting 'hotkey' holds 123, not a key combination. "
         "Choose one in Settings."},
        {"hotkey", Json::array({"ctrl", "w"}),
         "The dictation hotkey could not be installed: the setting 'hotkey' holds [\"ctrl\",\"w\"], not a key "
         "combination. Choose one in Settings."},
        {"history_hotkey", true,
         "The history hotkey could not be installed: the setting 'history_hotkey' holds true, not a key "
         "combination. Choose one in Settings."},
        {"history_hotkey", nullptr, ""},  // no history hotkey: fine
        {"history_hotkey", "", ""},
        {"hotkey", "ctrl+alt+d", ""},
    };
    tray();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(" = ") + c.value.dump());
        config().set("hotkey", "ctrl+alt+w");
        config().set("history_hotkey", "ctrl+alt+v");
        config().set(c.key, c.value);
        const std::size_t before = error_balloons().size();
        CaptureStdout();
        controller().apply_settings();  // installs the hotkeys again
        const std::string out = GetCapturedStdout();
        pump_for(50);
        if (*c.notice) {
            EXPECT_NE(out.find("[hotkey] cannot install the "), std::string::npos) << out;
            ASSERT_EQ(error_balloons().size(), before + 1);
            EXPECT_EQ(error_balloons().back(), c.notice);
        } else {
            EXPECT_EQ(out.find("[hotkey]"), std::string::npos) << out;
            EXPECT_EQ(error_balloons().size(), before);
        }
    }
}

TEST_F(TrayNotices, EveryBalloonReachesTheObserver)
{
    QStringList seen;
    tray().on_balloon = [&](const QString& text) { seen << text; };
    tray().show_greeting();
    user_notice("The settings could not be saved: read-only folder");
    ASSERT_TRUE(pump_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (QStringList{"v0.6.4 running in the tray. Press Ctrl+Alt+W to dictate.",
                                 "The settings could not be saved: read-only folder"}));
}

}  // namespace
