// The listening pill: its state machine, the level pipeline, the hit areas, the window style it
// asks for and where it is placed.
#include "controller_fixture.h"
#include "overlay_fixture.h"
#include "window_style.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <cmath>
#include <stdexcept>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// ---- state machine ------------------------------------------------------------------------

TEST_F(OverlayTest, StatusSequencesDriveTheOwnState)
{
    struct Case {
        std::vector<const char*> statuses;
        const char* state;
        bool visible;
    };
    const Case cases[] = {
        {{"recording"}, "recording", true},
        {{"recording", "transcribing"}, "transcribing", true},
        {{"recording", "transcribing", "enhancing"}, "enhancing", true},
        {{"recording", "idle"}, "done", true},
        {{"recording", "transcribing", "idle"}, "done", true},
        {{"recording", "enhancing", "error"}, "error", true},
        {{"recording", "error"}, "error", true},
        {{"transcribing"}, "hidden", false},
        {{"enhancing"}, "hidden", false},
        {{"idle"}, "hidden", false},
        {{"error"}, "hidden", false},
        {{"recording", "idle", "error"}, "done", true},       // a result is not replaced
        {{"recording", "error", "idle"}, "error", true},
        {{"recording", "idle", "transcribing"}, "transcribing", true},
        {{"recording", "idle", "recording"}, "recording", true},
        {{"recording", "bogus"}, "recording", true},
    };
    for (const Case& c : cases) {
        ListeningOverlay overlay;
        std::string trace;
        for (const char* s : c.statuses) {
            overlay.on_status(s);
            trace += std::string(s) + " ";
        }
        EXPECT_EQ(overlay.state(), c.state) << trace;
        EXPECT_EQ(overlay.isVisible(), c.visible) << trace;
    }
}

TEST_F(OverlayTest, DisabledOverlayIgnoresEveryStatus)
{
    ListeningOverlay overlay;
    overlay.set_enabled(false);
    for (const char* s : {"recording", "transcribing", "idle", "error"}) {
        overlay.on_status(s);
        EXPECT_EQ(overlay.state(), "hidden");
        EXPECT_FALSE(overlay.isVisible());
        EXPECT_FALSE(overlay.timer_running());
    }
}

TEST_F(OverlayTest, SwitchedOffWhileShowingHidesAndSwitchedOnWaitsForTheNextRecording)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    overlay.set_enabled(false);
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(overlay.timer_running());
    EXPECT_EQ(overlay.state(), "hidden");
    overlay.on_status("idle");
    EXPECT_EQ(overlay.state(), "hidden");

    overlay.set_enabled(true);
    overlay.on_status("transcribing");  // switched on mid-dictation: nothing until a recording
    EXPECT_FALSE(overlay.isVisible());
    overlay.on_status("recording");
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(overlay.enabled());
}

TEST_F(OverlayTest, ResultHidesAfterItsCheckAndStopsTheTimer)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    EXPECT_TRUE(overlay.timer_running());
    overlay.on_status("idle");
    EXPECT_TRUE(overlay.isVisible());
    ASSERT_TRUE(pump_until([&] { return overlay.state() == "hidden"; }));
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(overlay.timer_running());
}

TEST_F(OverlayTest, NewRecordingBeforeTheHideCheckKeepsThePill)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    overlay.on_status("idle");
    overlay.on_status("recording");
    pump_for(ListeningOverlay::RESULT_MS + 200);  // the pending hide check has fired by now
    EXPECT_EQ(overlay.state(), "recording");
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(overlay.timer_running());
}

TEST_F(OverlayTest, NewRecordingClearsLevels)
{
    ListeningOverlay overlay([] { return 0.25; });
    overlay.on_status("recording");
    ASSERT_TRUE(pump_until([&] { return overlay.levels().size() >= 2; }));
    overlay.on_status("transcribing");
    overlay.on_status("idle");
    overlay.on_status("recording");
    EXPECT_LE(overlay.levels().size(), 1u);
}

// ---- level pipeline -----------------------------------------------------------------------

TEST_F(OverlayTest, RawLevelsBecomeDisplayLevels)
{
    const std::pair<double, double> cases[] = {
        {0.01, 0.17}, {0.25, 0.85}, {0.5, 1.0}, {1.0, 1.0}, {-0.3, 0.0}, {0.0, 0.0}, {std::nan(""), 0.0},
    };
    for (const auto& [raw, expected] : cases) {
        ListeningOverlay overlay([raw = raw] { return raw; });
        overlay.on_status("recording");
        ASSERT_TRUE(pump_until([&] { return !overlay.levels().empty(); }));
        EXPECT_NEAR(overlay.levels().back(), expected, 1e-9) << raw;
    }
}

TEST_F(OverlayTest, FailingProviderAppendsQuietLevelsAndTheAnimationGoesOn)
{
    ListeningOverlay overlay([]() -> double { throw std::runtime_error("device gone"); });
    overlay.on_status("recording");
    ASSERT_TRUE(pump_until([&] { return overlay.levels().size() >= 3; }));
    for (double lv : overlay.levels())
        EXPECT_EQ(lv, 0.0);
    EXPECT_GT(overlay.phase(), 0.0);
    EXPECT_TRUE(overlay.timer_running());
}

TEST_F(OverlayTest, LevelsAreOnlySampledWhileRecordingAndCappedAtSixtyFour)
{
    int calls = 0;
    ListeningOverlay overlay([&] { ++calls; return 0.1; });
    overlay.on_status("recording");
    ASSERT_TRUE(pump_until([&] { return calls >= 70; }));
    EXPECT_EQ(overlay.levels().size(), 64u);
    overlay.on_status("transcribing");
    const int before = calls;
    const double phase = overlay.phase();
    ASSERT_TRUE(pump_until([&] { return overlay.phase() > phase + 0.3; }));
    EXPECT_EQ(calls, before);  // the busy state ticks without asking for levels
}

// ---- buttons ------------------------------------------------------------------------------

TEST_F(OverlayTest, InsertButtonOnlyConfirmsAndTheBarsRunOn)
{
    ListeningOverlay overlay;
    int confirms = 0, cancels = 0;
    QObject::connect(&overlay, &ListeningOverlay::confirmClicked, [&] { ++confirms; });
    QObject::connect(&overlay, &ListeningOverlay::cancelClicked, [&] { ++cancels; });
    overlay.on_status("recording");
    paint(overlay);
    for (QPointF pos : {QPointF(260, 30), QPointF(246.5, 16.5), QPointF(273.5, 43.5)}) {
        click(overlay, pos, Qt::RightButton);
    }
    EXPECT_EQ(confirms, 3);
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(overlay.state(), "recording");
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(overlay.timer_running());
}

// The cancel button on a real controller, wired as the program wires it: the pill says
// "Canceled" for its time, then hides.
TEST_F(OverlayTest, CancelButtonShowsCanceledThenHides)
{
    TempAppData appdata;
    QDir().mkpath(appdata.settings_dir());
    auto script = std::make_shared<Script>();
    Config* config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
    Controller* controller = leak(std::make_unique<Controller>(*config, scripted_parts(script)));
    ListeningOverlay overlay;
    QObject::connect(controller, &Controller::dictationOutcome, &overlay, &ListeningOverlay::on_outcome);
    QObject::connect(controller, &Controller::statusChanged, &overlay, &ListeningOverlay::on_status);
    QObject::connect(&overlay, &ListeningOverlay::cancelClicked, controller, &Controller::cancel);
    QStringList shown;
    QObject::connect(&overlay, &ListeningOverlay::shownChanged, [&](const QString& text) { shown << text; });

    controller->toggle();
    ASSERT_EQ(overlay.state(), "recording");
    paint(overlay);
    click(overlay, QPointF(222, 30));
    EXPECT_EQ(controller->state(), "idle");
    EXPECT_EQ(overlay.state(), "notice");
    EXPECT_EQ(overlay.shown_text(), "Canceled");
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_TRUE(pump_until([&] { return overlay.state() == "hidden"; }));
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(shown, (QStringList{"Canceled", ""}));
}

TEST_F(OverlayTest, ClicksOutsideTheButtonsOrOutsideRecordingDoNothing)
{
    ListeningOverlay overlay;
    int signals_seen = 0;
    QObject::connect(&overlay, &ListeningOverlay::confirmClicked, [&] { ++signals_seen; });
    QObject::connect(&overlay, &ListeningOverlay::cancelClicked, [&] { ++signals_seen; });
    overlay.on_status("recording");
    paint(overlay);
    for (QPointF pos : {QPointF(20, 30), QPointF(100, 30), QPointF(241, 30), QPointF(222, 10), QPointF(275, 30)})
        click(overlay, pos);
    EXPECT_EQ(signals_seen, 0);
    EXPECT_EQ(overlay.state(), "recording");

    for (const char* status : {"transcribing", "idle"}) {
        overlay.on_status(status);
        paint(overlay);
        click(overlay, QPointF(260, 30));
        click(overlay, QPointF(222, 30));
    }
    EXPECT_EQ(signals_seen, 0);
    ListeningOverlay failed;
    QObject::connect(&failed, &ListeningOverlay::confirmClicked, [&] { ++signals_seen; });
    failed.on_status("recording");
    paint(failed);
    failed.on_status("error");
    click(failed, QPointF(260, 30));
    EXPECT_EQ(signals_seen, 0);
    EXPECT_EQ(failed.state(), "error");
}

TEST_F(OverlayTest, FailingReceiverDoesNotEscapeTheMouseHandler)
{
    TempAppData appdata;  // the failure is reported to the crash log
    ListeningOverlay overlay;
    QObject::connect(&overlay, &ListeningOverlay::cancelClicked, [] { throw std::runtime_error("stop failed"); });
    overlay.on_status("recording");
    paint(overlay);
    click(overlay, QPointF(222, 30));
    EXPECT_EQ(overlay.state(), "hidden");
    EXPECT_FALSE(overlay.isVisible());
    const QByteArray log = read_file(QDir(appdata.settings_dir()).filePath("error.log"));
    EXPECT_TRUE(log.contains("stop failed"));
}

// ---- window style -------------------------------------------------------------------------

// Records what the overlay asks of the window system.
class RecordingStyle : public talvoro::WindowStyle {
public:
    std::vector<std::uintptr_t> calls;
    void make_no_activate(std::uintptr_t handle) override { calls.push_back(handle); }
};

TEST_F(OverlayTest, NoActivateStyleIsAppliedAgainAtEveryShow)
{
    auto style = std::make_shared<RecordingStyle>();
    ListeningOverlay overlay;
    overlay.window_style = style;
    overlay.on_status("recording");
    ASSERT_EQ(style->calls.size(), 1u);
    EXPECT_EQ(style->calls[0], static_cast<std::uintptr_t>(overlay.winId()));
    overlay.on_status("recording");  // already showing: no new show
    EXPECT_EQ(style->calls.size(), 1u);
    overlay.on_status("idle");
    ASSERT_TRUE(pump_until([&] { return overlay.state() == "hidden"; }));
    overlay.on_status("recording");
    EXPECT_EQ(style->calls.size(), 2u);
}

// ---- placement ----------------------------------------------------------------------------

TEST_F(OverlayTest, PlacedCentredNinetyPixelsAboveTheBottomOfTheScreenUnderThePointer)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    EXPECT_EQ(overlay.pos(), QPoint(area.left() + (area.width() - 290) / 2, area.top() + area.height() - 60 - 90));

    // Placed anew at every recording.
    overlay.move(3, 3);
    overlay.on_status("transcribing");
    EXPECT_EQ(overlay.pos(), QPoint(3, 3));
    overlay.on_status("recording");
    EXPECT_EQ(overlay.pos(), QPoint(area.left() + (area.width() - 290) / 2, area.top() + area.height() - 60 - 90));
}

}  // namespace
