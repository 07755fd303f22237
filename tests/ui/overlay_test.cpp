// The listening pill's painting and geometry, checked pixel by pixel against the pill's geometry.
#include "overlay_fixture.h"
#include "window_style.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <cmath>
#include <stdexcept>

using talvoro::ListeningOverlay;
using namespace talvoro::test;

namespace {

// ---- painting and geometry ----------------------------------------------------------------

TEST_F(OverlayTest, WindowIsAFramelessNonActivatingToolOfFixedSize)
{
    ListeningOverlay overlay;
    EXPECT_EQ(overlay.size(), QSize(290, 60));
    const Qt::WindowFlags flags = overlay.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(overlay.windowType(), Qt::Tool);
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(overlay.state(), "hidden");
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(overlay.timer_running());
}

TEST_F(OverlayTest, PillIsFilledAndEverythingOutsideItTransparent)
{
    for (const char* status : {"recording", "transcribing", "enhancing", "idle"}) {
        SCOPED_TRACE(status);
        ListeningOverlay overlay;
        overlay.on_status("recording");
        overlay.on_status(status);
        const QImage image = paint(overlay);
        // Corners and the area just outside the 30-pixel end caps are untouched.
        for (QPoint outside : {QPoint(0, 0), QPoint(289, 0), QPoint(0, 59), QPoint(289, 59), QPoint(5, 5),
                               QPoint(284, 54), QPoint(3, 50), QPoint(286, 8)})
            EXPECT_EQ(pixel(image, outside.x(), outside.y()).alpha(), 0) << outside.x() << "," << outside.y();
        // Inside, away from every shape: the pill's own colour.
        for (QPoint inside : {QPoint(150, 3), QPoint(150, 56), QPoint(30, 1), QPoint(1, 30), QPoint(288, 30)})
            EXPECT_TRUE(near_color(pixel(image, inside.x(), inside.y()), ListeningOverlay::PILL_BG, 12))
                << inside.x() << "," << inside.y() << " "
                << pixel(image, inside.x(), inside.y()).name(QColor::HexArgb).toStdString();
    }
}

TEST_F(OverlayTest, RecordingPaintsDotTwentySixBarsAndBothButtons)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    const QImage image = paint(overlay);
    const QColor bg = ListeningOverlay::PILL_BG;

    EXPECT_TRUE(near_color(pixel(image, 20, 30), ListeningOverlay::DANGER, 3));
    EXPECT_TRUE(near_color(pixel(image, 20, 24), bg, 3));

    // Bars 0..25 at x = 36 + 6 i, 3 pixels wide; the gap between them and the place a 27th
    // bar would take are empty.
    for (int i = 0; i < 26; ++i) {
        const int x = 36 + 6 * i;
        SCOPED_TRACE(i);
        EXPECT_TRUE(near_color(pixel(image, x + 1, 30), ListeningOverlay::ACCENT, 3));
        EXPECT_TRUE(near_color(pixel(image, x + 4, 30), bg, 3));
        // No level yet: only the shimmer, at most 6.6 pixels high.
        EXPECT_TRUE(near_color(pixel(image, x + 1, 29), ListeningOverlay::ACCENT, 3));
        EXPECT_TRUE(near_color(pixel(image, x + 1, 25), bg, 3));
        EXPECT_TRUE(near_color(pixel(image, x + 1, 35), bg, 3));
    }
    EXPECT_TRUE(near_color(pixel(image, 193, 30), bg, 3));
    EXPECT_TRUE(near_color(pixel(image, 34, 30), bg, 3));

    // Cancel at (222, 30): faint white disc with a red cross; insert at (260, 30): blue disc, white check.
    EXPECT_TRUE(near_color(pixel(image, 222, 30), ListeningOverlay::DANGER, 40));
    EXPECT_TRUE(near_color(pixel(image, 212, 30), over(QColor(255, 255, 255, 28), bg), 3));
    EXPECT_TRUE(near_color(pixel(image, 207, 30), bg, 3));
    EXPECT_TRUE(near_color(pixel(image, 250, 30), ListeningOverlay::ACCENT, 3));
    EXPECT_TRUE(near_color(pixel(image, 259, 35), Qt::white, 60));
    EXPECT_TRUE(near_color(pixel(image, 275, 30), bg, 3));

    ASSERT_TRUE(overlay.confirm_rect());
    ASSERT_TRUE(overlay.cancel_rect());
    EXPECT_EQ(*overlay.confirm_rect(), QRectF(246, 16, 28, 28));
    EXPECT_EQ(*overlay.cancel_rect(), QRectF(208, 16, 28, 28));
}

TEST_F(OverlayTest, BarHeightFollowsLevelAndShimmer)
{
    struct Case {
        double lv;
        int i;
        double phase;
        double expected;
    };
    const Case cases[] = {
        {1.0, 0, 0.0, 33.0},                                   // full bar: h * 0.55
        {0.5, 3, 1.0, 16.5},                                   // above 0.02: the level itself
        {0.05, 0, 0.0, 3.0},                                   // 1.65 is raised to the 3-pixel floor
        {0.02, 0, 0.0, 0.15 * 33.0},                           // 0.02 still counts as quiet
        {0.0, 0, -M_PI / 2, 3.3},                              // lowest shimmer
        {0.0, 1, M_PI / 2 - 0.5, 6.6},                         // highest shimmer
        {0.0, 4, 0.3, (0.1 + 0.05 * (1 + std::sin(2.3))) * 33},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ListeningOverlay::bar_height(c.lv, c.i, c.phase, 60), c.expected, 1e-9) << c.lv << " " << c.i;
}

TEST_F(OverlayTest, NewLevelsEnterAtTheRightEndAsFullBars)
{
    // sqrt(0.5) * 1.7 > 1: every sampled level is clamped to a full bar, 33 pixels high.
    ListeningOverlay overlay([] { return 0.5; });
    overlay.on_status("recording");
    ASSERT_TRUE(pump_until([&] { return overlay.levels().size() >= 1; }));
    const int n = static_cast<int>(std::min<std::size_t>(overlay.levels().size(), 26));
    const QImage image = paint(overlay);
    for (int i = 0; i < 26; ++i) {
        SCOPED_TRACE(i);
        const int x = 36 + 6 * i + 1;
        if (i >= 26 - n) {
            EXPECT_TRUE(near_color(pixel(image, x, 15), ListeningOverlay::ACCENT, 3));  // y 13.5 .. 46.5
            EXPECT_TRUE(near_color(pixel(image, x, 45), ListeningOverlay::ACCENT, 3));
            EXPECT_TRUE(near_color(pixel(image, x, 12), ListeningOverlay::PILL_BG, 3));
        } else {
            EXPECT_TRUE(near_color(pixel(image, x, 15), ListeningOverlay::PILL_BG, 3));
        }
    }
}

TEST_F(OverlayTest, BusyPaintsSpinnerAndDropsHitAreas)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    paint(overlay);
    ASSERT_TRUE(overlay.confirm_rect());
    for (const char* status : {"transcribing", "enhancing"}) {
        overlay.on_status(status);
        const QImage image = paint(overlay);
        EXPECT_FALSE(overlay.confirm_rect());
        EXPECT_FALSE(overlay.cancel_rect());
        // Phase 0: the arc runs from 0 to 100 degrees on a circle of radius 11 around (29, 30).
        EXPECT_TRUE(near_color(pixel(image, 40, 30), ListeningOverlay::ACCENT, 40));
        EXPECT_TRUE(near_color(pixel(image, 29 + std::lround(11 * std::cos(M_PI / 3)),
                                         30 - std::lround(11 * std::sin(M_PI / 3))),
                               ListeningOverlay::ACCENT, 60));
        EXPECT_TRUE(near_color(pixel(image, 18, 30), ListeningOverlay::PILL_BG, 3));
        EXPECT_TRUE(near_color(pixel(image, 29, 41), ListeningOverlay::PILL_BG, 3));
        // The label is drawn in the text colour inside (52, 0, 230, 60) and nowhere right of it.
        int text_pixels = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 52; x < 282; ++x)
                text_pixels += near_color(pixel(image, x, y), ListeningOverlay::TEXT, 30) ? 1 : 0;
        EXPECT_GT(text_pixels, 20) << status;
    }
}

TEST_F(OverlayTest, SpinnerStartAngleTurnsClockwiseWithinOneCircle)
{
    const std::pair<double, int> cases[] = {
        {0.0, 0},
        {0.18, 5760 - 201},        // -201.6 truncates toward zero to -201
        {0.36, 5760 - 403},        // -403.2 -> -403
        {100.0, (5760 - 112000 % 5760) % 5760},
        {-0.18, 201},              // never happens in use, but stays within range
    };
    for (const auto& [phase, expected] : cases)
        EXPECT_EQ(ListeningOverlay::spinner_start_angle(phase), expected) << phase;
    for (double phase = 0; phase < 500; phase += 0.18) {
        const int a = ListeningOverlay::spinner_start_angle(phase);
        ASSERT_GE(a, 0);
        ASSERT_LT(a, 5760);
    }
}

TEST_F(OverlayTest, ResultStatesPaintBadgeAndGlyph)
{
    struct Case {
        const char* final_status;
        const char* state;
        QColor badge;
        QPoint glyph;        // a point on the white glyph
        QPoint badge_only;   // inside the badge, off the glyph
    };
    const Case cases[] = {
        {"idle", "done", ListeningOverlay::ACCENT_OK, QPoint(27, 34), QPoint(20, 30)},
        {"error", "error", ListeningOverlay::DANGER, QPoint(28, 27), QPoint(20, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ListeningOverlay overlay;
        overlay.on_status("recording");
        overlay.on_status(c.final_status);
        EXPECT_EQ(overlay.state(), c.state);
        const QImage image = paint(overlay);
        EXPECT_TRUE(near_color(pixel(image, c.badge_only.x(), c.badge_only.y()), c.badge, 3));
        EXPECT_TRUE(near_color(pixel(image, c.glyph.x(), c.glyph.y()), Qt::white, 70));
        EXPECT_TRUE(near_color(pixel(image, 28, 45), ListeningOverlay::PILL_BG, 3));  // radius 13 ends at 43
        // No level bars in a result state.
        EXPECT_TRUE(near_color(pixel(image, 120, 30), ListeningOverlay::PILL_BG, 30) ||
                    near_color(pixel(image, 120, 30), ListeningOverlay::TEXT, 200));
        EXPECT_FALSE(near_color(pixel(image, 187, 30), ListeningOverlay::ACCENT, 10));
    }
    // The bang's dot sits at (cx, cy + 0.4 r) = (28, 35.2), clear of its line, which ends at 31.56.
    ListeningOverlay overlay;
    overlay.on_status("recording");
    overlay.on_status("error");
    const QImage image = paint(overlay);
    EXPECT_TRUE(near_color(pixel(image, 28, 35), Qt::white, 90));
    EXPECT_TRUE(near_color(pixel(image, 28, 33), ListeningOverlay::DANGER, 90));
}

TEST_F(OverlayTest, WidgetPaintEventMatchesThePillAndLeavesCornersClear)
{
    ListeningOverlay overlay;
    overlay.on_status("recording");
    QImage image(overlay.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    overlay.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(pixel(image, 0, 0).alpha(), 0);
    EXPECT_EQ(pixel(image, 289, 59).alpha(), 0);
    EXPECT_TRUE(near_color(pixel(image, 20, 30), ListeningOverlay::DANGER, 3));
    EXPECT_TRUE(near_color(pixel(image, 250, 30), ListeningOverlay::ACCENT, 3));
}

}  // namespace
