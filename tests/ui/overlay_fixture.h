#pragma once
// The listening pill for the overlay's tests: painted into an image, clicked, and blended as the
// painter blends.
#include "overlay.h"
#include "test_support.h"
#include "ui_support.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace talvoro::test {

using talvoro::ListeningOverlay;

// Source-over of `top` on `bottom`, as the painter blends an opaque destination pixel.
inline QColor over(const QColor& top, const QColor& bottom)
{
    const double ta = top.alphaF();
    const double ba = bottom.alphaF();
    const double a = ta + ba * (1 - ta);
    auto ch = [&](double t, double b) { return static_cast<int>(std::lround((t * ta + b * ba * (1 - ta)) / a * 255)); };
    return QColor(ch(top.redF(), bottom.redF()), ch(top.greenF(), bottom.greenF()), ch(top.blueF(), bottom.blueF()),
                  static_cast<int>(std::lround(a * 255)));
}

inline QImage paint(ListeningOverlay& overlay)
{
    QImage image(ListeningOverlay::W, ListeningOverlay::H, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    overlay.paint_pill(p, image.width(), image.height());
    p.end();
    return image;
}

inline void click(ListeningOverlay& overlay, QPointF pos, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent press(QEvent::MouseButtonPress, pos, overlay.mapToGlobal(pos), button, button, Qt::NoModifier);
    QApplication::sendEvent(&overlay, &press);
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override { ui_app(); }
};

}  // namespace talvoro::test
