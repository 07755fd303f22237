#include "icons.h"

#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

using namespace talvoro;

namespace {

QImage image_of(const QIcon& icon)
{
    return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
}

class IconsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "icons_test";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
};

TEST_F(IconsTest, EveryStateIsADiscOfItsColourWithTransparentCorners)
{
    for (const auto& [state, color] : STATE_COLORS) {
        const QImage img = image_of(make_icon(state));
        ASSERT_EQ(img.size(), QSize(64, 64));
        for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)})
            EXPECT_EQ(qAlpha(img.pixel(corner)), 0) << state;
        // Inside the disc, away from the microphone: the state's colour, opaque.
        EXPECT_EQ(QColor(img.pixel(10, 32)), QColor(color)) << state;
        EXPECT_EQ(QColor(img.pixel(32, 58)), QColor(color)) << state;
        // The capsule is white.
        EXPECT_EQ(QColor(img.pixel(32, 24)), QColor(Qt::white)) << state;
    }
}

TEST_F(IconsTest, UnknownStatesAreDrawnAsIdle)
{
    const QImage idle = image_of(make_icon("idle"));
    EXPECT_EQ(image_of(make_icon()), idle);
    for (const char* state : {"downloading", "ready", "", "IDLE", "recording "})
        EXPECT_EQ(image_of(make_icon(state)), idle) << state;
    EXPECT_NE(image_of(make_icon("recording")), idle);
}

TEST_F(IconsTest, StatesDifferOnlyInTheDiscOutsideTheMicrophone)
{
    const QImage idle = image_of(make_icon("idle"));
    const QImage loading = image_of(make_icon("loading"));
    int differing = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (idle.pixel(x, y) == loading.pixel(x, y))
                continue;
            ++differing;
            // Only pixels that carry some disc colour change; pure white microphone pixels never do.
            EXPECT_NE(QColor(idle.pixel(x, y)), QColor(Qt::white)) << x << "," << y;
            EXPECT_GT(qAlpha(idle.pixel(x, y)), 0) << x << "," << y;
        }
    }
    EXPECT_GT(differing, 2000);
}

TEST_F(IconsTest, StemStartsAtTheWholePixelPosition)
{
    // The stem runs from y 41 (64 x 0.655 truncated): its round cap reaches up to row 39.
    // Drawn from 41.92 instead, row 39 would show the disc colour.
    const QImage img = image_of(make_icon("recording"));
    EXPECT_GT(qRed(img.pixel(32, 39)), 245);
    EXPECT_GT(qGreen(img.pixel(32, 39)), 150);
}

}  // namespace
