// The pill says what became of the dictation, taken from the controller's outcome rather than from
// the return to "idle" alone, and keeps saying that it waits for the model while it does.
#include "overlay.h"
#include "ui_support.h"

#include <QPainter>
#include <QFontMetrics>
#include <gtest/gtest.h>

using talvoro::ListeningOverlay;
using namespace talvoro::test;

namespace {

QImage painted(ListeningOverlay& overlay)
{
    QImage image(ListeningOverlay::W, ListeningOverlay::H, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    overlay.paint_pill(p, image.width(), image.height());
    p.end();
    return image;
}

// The badge's colour beside its glyph (the badge is a circle of radius 13 around (28, 30)).
QColor badge(ListeningOverlay& overlay)
{
    return pixel(painted(overlay), 19, 30);
}

class OverlayOutcome : public ::testing::Test {
protected:
    void SetUp() override { ui_app(); }
};

TEST_F(OverlayOutcome, EachOutcomeShowsItsOwnResult)
{
    struct Case {
        const char* outcome;
        const char* status;  // the status that follows it
        const char* state;
        const char* text;
        QColor colour;
    };
    const Case cases[] = {
        {"inserted", "idle", "done", "Inserted", ListeningOverlay::ACCENT_OK},
        {"kept", "idle", "done", "Saved to history", ListeningOverlay::ACCENT_OK},
        {"copied", "idle", "done", "Copied \u2014 press Ctrl+V to paste", ListeningOverlay::ACCENT_OK},
        {"no_speech", "idle", "notice", "No speech", ListeningOverlay::MUTED},
        {"too_short", "idle", "notice", "Too short", ListeningOverlay::MUTED},
        {"canceled", "idle", "notice", "Canceled", ListeningOverlay::MUTED},
        {"model_not_ready", "idle", "error", "Kept \u2014 model not ready", ListeningOverlay::DANGER},
        {"failed", "error", "error", "Try again", ListeningOverlay::DANGER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        ListeningOverlay overlay;
        overlay.on_status("recording");
        overlay.on_status("transcribing");
        overlay.on_outcome(c.outcome);
        EXPECT_EQ(overlay.state(), "transcribing") << "the outcome alone changes nothing";
        overlay.on_status(c.status);
        EXPECT_EQ(overlay.state(), c.state);
        EXPECT_EQ(overlay.shown_text(), c.text);
        EXPECT_LE(QFontMetrics(ListeningOverlay::label_font(overlay.shown_text())).horizontalAdvance(overlay.shown_text()),
                  ListeningOverlay::LABEL_W)
            << "cut off";
        EXPECT_TRUE(near_color(badge(overlay), c.colour, 40)) << badge(overlay).name().toStdString();
        save_screenshot(painted(overlay), QStringLiteral("pill-%1").arg(QLatin1String(c.outcome)));
        EXPECT_TRUE(pump_until([&] { return overlay.state() == "hidden"; }));
    }
}

TEST_F(OverlayOutcome, WithoutAnOutcomeIdleAndErrorShowWhatTheyAlwaysShowed)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    overlay.on_status("idle");
    EXPECT_EQ(overlay.shown_text(), "Inserted");
    overlay.on_status("recording");
    overlay.on_status("error");
    EXPECT_EQ(overlay.shown_text(), "Try again");
}

TEST_F(OverlayOutcome, AnOutcomeIsForTheDictationItCameWith)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    overlay.on_outcome("no_speech");
    overlay.on_status("idle");
    ASSERT_EQ(overlay.shown_text(), "No speech");
    overlay.on_status("recording");
    overlay.on_status("idle");
    EXPECT_EQ(overlay.shown_text(), "Inserted");
}

TEST_F(OverlayOutcome, WaitingForTheModelStaysUpUntilTheDictationIsTakenUp)
{
    ListeningOverlay overlay;
    QStringList shown;
    QObject::connect(&overlay, &ListeningOverlay::shownChanged, [&](const QString& t) { shown << t; });
    overlay.on_status("recording");
    overlay.on_outcome("waiting");
    overlay.on_status("idle");
    EXPECT_EQ(overlay.state(), "waiting");
    EXPECT_EQ(overlay.shown_text(), QStringLiteral("Waiting for the model\u2026"));
    pump_for(ListeningOverlay::RESULT_MS + 300);
    EXPECT_EQ(overlay.state(), "waiting") << "no hide while it waits";
    EXPECT_TRUE(overlay.timer_running()) << "the spinner turns";

    overlay.on_status("transcribing");
    overlay.on_outcome("inserted");
    overlay.on_status("idle");
    EXPECT_EQ(overlay.shown_text(), "Inserted");
    EXPECT_EQ(shown, QStringList({QStringLiteral("Waiting for the model\u2026"), QStringLiteral("Transcribing\u2026"),
                                  "Inserted"}));
}

TEST_F(OverlayOutcome, APreparationThatFailsWhileThePillWaitsEndsItWithoutAStatus)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    overlay.on_outcome("waiting");
    overlay.on_status("idle");
    overlay.on_outcome("model_not_ready");
    EXPECT_EQ(overlay.state(), "error");
    EXPECT_EQ(overlay.shown_text(), QString::fromUtf8("Kept \u2014 model not ready"));
    EXPECT_TRUE(pump_until([&] { return overlay.state() == "hidden"; }));
}

TEST_F(OverlayOutcome, QuitWhileTranscribingSaysItSavesAndKeepsSaying)
{
    ListeningOverlay overlay;
    overlay.on_finishing();
    EXPECT_EQ(overlay.state(), "hidden") << "nothing to say without a dictation on screen";
    overlay.on_status("recording");
    overlay.on_status("transcribing");
    overlay.on_finishing();
    EXPECT_EQ(overlay.shown_text(), QStringLiteral("Saving before quitting\u2026"));
    overlay.on_status("enhancing");
    EXPECT_EQ(overlay.state(), "finishing");
    overlay.on_outcome("kept");
    overlay.on_status("idle");
    EXPECT_EQ(overlay.shown_text(), "Saved to history");
}

}  // namespace
