// The tray's balloons one after another: each stays for its time or until it is clicked, a text
// already on screen or waiting is not queued twice, a burst drops its oldest waiting balloon, and
// the first balloon waits for the tray icon's place.
#include "balloon_queue.h"
#include "tray_fixture.h"
#include "ui_support.h"
#include "user_notice.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

BalloonText text(const char* t, int msecs = 100)
{
    return BalloonText{QString::fromLatin1(t), QStringLiteral("idle"), msecs};
}

class BalloonQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ui_app(); }

    BalloonQueue& queue()
    {
        if (!_queue)
            _queue = std::make_unique<BalloonQueue>(
                [this](const BalloonText& b) {
                    shown << b.text;
                    if (click_at_once)
                        _queue->next();
                },
                [this] { return placed; });
        return *_queue;
    }

    QStringList shown;
    bool placed = true;
    bool click_at_once = false;
    std::unique_ptr<BalloonQueue> _queue;
};

TEST_F(BalloonQueueTest, EachWaitsForTheOneBeforeItsTimeOrClick)
{
    queue().add(text("settings could not be read", 300));
    queue().add(text("Model ready", 100));
    queue().add(text("Downloading", 100));
    EXPECT_EQ(shown, QStringList{"settings could not be read"});
    EXPECT_EQ(queue().waiting(), 2u);
    // Its time passes: the next shows.
    ASSERT_TRUE(pump_until([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown.last(), "Model ready");
    // A click ends it at once.
    queue().next();
    EXPECT_EQ(shown, (QStringList{"settings could not be read", "Model ready", "Downloading"}));
    ASSERT_TRUE(pump_until([&] { return !queue().showing(); }));
    queue().add(text("after a quiet while"));
    EXPECT_EQ(shown.last(), "after a quiet while") << "nothing showed: no wait";
}

TEST_F(BalloonQueueTest, ATextShowingOrWaitingIsNotQueuedTwiceAndABurstDropsTheOldest)
{
    queue().add(text("A", 60000));
    queue().add(text("A"));
    queue().add(text("B"));
    queue().add(text("B"));
    EXPECT_EQ(queue().waiting(), 1u);
    for (const char* t : {"C", "D", "E", "F"})
        queue().add(text(t));
    EXPECT_EQ(queue().waiting(), BalloonQueue::MAX_WAITING);
    click_at_once = true;
    queue().next();
    EXPECT_EQ(shown, (QStringList{"A", "C", "D", "E", "F"})) << "B, the oldest waiting, made room";
}

TEST_F(BalloonQueueTest, BalloonsClickedAwayAsTheyShowAllShowInOrder)
{
    click_at_once = true;
    for (const char* t : {"one", "two", "three"})
        queue().add(text(t, 60000));
    EXPECT_EQ(shown, (QStringList{"one", "two", "three"}));
    EXPECT_FALSE(queue().showing());
}

TEST_F(BalloonQueueTest, TheFirstWaitsForTheIconsPlaceOrShowsAnywayInTheEnd)
{
    placed = false;
    queue().add(text("greeting"));
    queue().add(text("Model ready"));
    pump_for(3 * BalloonQueue::PLACE_POLL_MS);
    EXPECT_TRUE(shown.isEmpty());
    placed = true;
    ASSERT_TRUE(pump_until([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown.front(), "greeting");

    // An icon that never gets its place holds the first balloon back for a while only.
    _queue.reset();
    shown.clear();
    placed = false;
    queue().add(text("greeting"));
    ASSERT_TRUE(pump_until([&] { return shown.size() == 1; }));
    // Later balloons no longer wait for it.
    queue().next();
    queue().add(text("later"));
    EXPECT_EQ(shown.last(), "later");
}

// The case users met: a failure to read the settings at start-up, then the model's readiness.
class TrayBalloons : public TrayFixture {
protected:
    void SetUp() override
    {
        TrayFixture::SetUp();
        start_without_earlier_notices();
    }
};

TEST_F(TrayBalloons, ModelReadyWaitsUntilTheSettingsFailureHasBeenSeen)
{
    _tray = std::make_unique<RecordingTray>(ui_app(), config(), controller(), nullptr, nullptr);
    _tray->click_away = false;
    _tray->receive_notices();
    user_notice("The settings could not be read (cut off). Talvoro uses the defaults.");
    ASSERT_TRUE(pump_until([&] { return !_tray->balloons.empty(); }));
    controller().preload_model();
    ASSERT_TRUE(pump_until([&] { return _tray->balloon_queue().waiting() == 1; }));
    ASSERT_EQ(_tray->balloons.size(), 1u);
    EXPECT_EQ(_tray->balloons[0].text, "The settings could not be read (cut off). Talvoro uses the defaults.");
    // Clicked, or after its 8 s: "Model ready" shows.
    emit _tray->tray().messageClicked();
    ASSERT_EQ(_tray->balloons.size(), 2u);
    EXPECT_EQ(_tray->balloons[1].text, "Model ready. Press your hotkey to dictate.");
}

}  // namespace
