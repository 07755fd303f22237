// The listening pill on a real Wayland compositor (sway, headless): a layer above the windows,
// bottom centre, that shows exactly the pill's pixels over what lies beneath, goes away again
// when hidden, and never takes the focus from the Wayland window the user dictates into.
#include "headless_sway.h"
#include "overlay.h"
#include "pill_surface.h"
#include "test_support.h"
#include "ui_support.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::test::HeadlessSway;
using talvoro::test::pump_until;

namespace {

constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 720;
constexpr int GAP = 90;

class LayerPill : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = HeadlessSway::missing_tools();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        test::ui_app();
        ASSERT_NO_THROW(sway = std::make_unique<HeadlessSway>());
        ASSERT_TRUE(sway->start_focused_window()) << "the Wayland window never had the focus";
        display = std::make_unique<test::ScopedEnv>("WAYLAND_DISPLAY", sway->socket());
        runtime = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", sway->runtime_dir());
    }

    // Where the pill's top-left corner lies on the screen.
    static QPoint corner(int w, int h) { return {(SCREEN_W - w) / 2, SCREEN_H - GAP - h}; }

    std::unique_ptr<HeadlessSway> sway;
    std::unique_ptr<test::ScopedEnv> display;
    std::unique_ptr<test::ScopedEnv> runtime;
};

// `over` composited onto `under` (premultiplied source-over).
QRgb composited(QRgb src, QRgb under)
{
    const int a = qAlpha(src);
    const auto mix = [&](int s, int u) { return s + u * (255 - a) / 255; };
    return qRgb(mix(qRed(src), qRed(under)), mix(qGreen(src), qGreen(under)), mix(qBlue(src), qBlue(under)));
}

bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3;
}

// The pixels of the screen's rectangle at `at` that differ from `expected(x, y)`.
int differing(const QImage& screen, QPoint at, int w, int h, const std::function<QRgb(int, int)>& expected)
{
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            n += near(screen.pixel(at.x() + x, at.y() + y), expected(x, y)) ? 0 : 1;
    return n;
}

}  // namespace

TEST_F(LayerPill, ShowsExactlyThePillsPixelsAboveTheWindowsAndGoesAwayAgain)
{
    std::unique_ptr<PillSurface> pill = make_pill_surface();
    ASSERT_TRUE(pill) << "sway offers a layer shell";
    const QImage before = sway->screenshot();
    ASSERT_EQ(before.size(), QSize(SCREEN_W, SCREEN_H));

    // The real pill's pixels, translucent corners and all.
    ListeningOverlay overlay;
    overlay.on_status(QStringLiteral("transcribing"));
    QImage frame(ListeningOverlay::W, ListeningOverlay::H, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        overlay.paint_pill(p, frame.width(), frame.height());
    }
    ASSERT_TRUE(pill->show(frame.constBits(), frame.width(), frame.height(), static_cast<int>(frame.bytesPerLine()), GAP));
    EXPECT_TRUE(pump_until([&] { return pill->on_screen(); }, 5000));
    const QPoint at = corner(frame.width(), frame.height());
    QImage shown;
    int wrong = -1;
    EXPECT_TRUE(pump_until(
        [&] {
            shown = sway->screenshot();
            wrong = differing(shown, at, frame.width(), frame.height(),
                              [&](int x, int y) { return composited(frame.pixel(x, y), before.pixel(at.x() + x, at.y() + y)); });
            return wrong == 0;
        },
        5000))
        << wrong << " of the pill's pixels are not the pill's over the window";
    // Nothing else on the screen changed.
    EXPECT_EQ(differing(shown, {0, 0}, SCREEN_W, at.y(), [&](int x, int y) { return before.pixel(x, y); }), 0);
    EXPECT_EQ(sway->focused_app(), "talvoro-target");

    pill->hide();
    EXPECT_FALSE(pill->on_screen());
    EXPECT_TRUE(pump_until(
        [&] {
            return differing(sway->screenshot(), at, frame.width(), frame.height(),
                             [&](int x, int y) { return before.pixel(at.x() + x, at.y() + y); }) == 0;
        },
        5000))
        << "the pill stayed on screen";
}

TEST_F(LayerPill, TheOverlayShowsThereThroughADictationAndTheWindowKeepsTheFocus)
{
    ListeningOverlay overlay;
    overlay.pill_surface = make_pill_surface();
    ASSERT_TRUE(overlay.pill_surface);
    const std::shared_ptr<PillSurface> pill = overlay.pill_surface;
    for (const char* status : {"recording", "transcribing"}) {
        SCOPED_TRACE(status);
        overlay.on_status(QLatin1String(status));
        EXPECT_TRUE(overlay.pill_shown());
        EXPECT_FALSE(overlay.isVisible()) << "the toolkit's own window stays hidden";
        EXPECT_TRUE(pump_until([&] { return pill->on_screen(); }, 5000));
        test::pump_for(200);  // frames go on at every tick
        EXPECT_EQ(sway->focused_app(), "talvoro-target");
    }
    overlay.on_outcome(QStringLiteral("inserted"));
    overlay.on_status(QStringLiteral("idle"));
    EXPECT_TRUE(pump_until([&] { return !overlay.pill_shown(); }, 5000));
    EXPECT_FALSE(pill->on_screen());
    EXPECT_EQ(sway->focused_app(), "talvoro-target");
}
