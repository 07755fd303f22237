/*
 * Paints the icon for a state onto a transparent 64-pixel pixmap, layer over layer: the disc in
 * the state's colour, then the white microphone. Painting pixmaps needs the application object to
 * exist first.
 */
#include "icons.h"

#include <QPainter>
#include <QPixmap>

namespace talvoro {

QString state_color(const QString& state)
{
    for (const auto& [name, color] : STATE_COLORS) {
        if (state == QLatin1String(name))
            return QString::fromLatin1(color);
    }
    // The fallback is the table's first row, so "idle" has to stay there.
    return QString::fromLatin1(STATE_COLORS[0].second);
}

QIcon make_icon(const QString& state)
{
    constexpr int size = 64;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(state_color(state)));
    p.drawEllipse(QRect(2, 2, size - 4, size - 4));

    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    // The radius is half the width, 7.36 of 14.72 pixels, which rounds both ends fully.
    p.drawRoundedRect(QRectF(size * 0.385, size * 0.22, size * 0.23, size * 0.34), size * 0.115, size * 0.115);

    QPen stroke(QColor(0xFF, 0xFF, 0xFF));
    stroke.setWidth(4);
    stroke.setCapStyle(Qt::RoundCap);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree: from 200 degrees, 140 counter-clockwise through the
    // bottom.
    p.drawArc(QRectF(size * 0.3, size * 0.24, size * 0.4, size * 0.42), 200 * 16, 140 * 16);

    // Truncated to whole pixels on purpose: the stem and base use the integer line overload.
    const auto px = [](double v) { return static_cast<int>(v); };
    p.drawLine(px(size * 0.5), px(size * 0.655), px(size * 0.5), px(size * 0.76));
    p.drawLine(px(size * 0.4), px(size * 0.78), px(size * 0.6), px(size * 0.78));
    p.end();
    return QIcon(pixmap);
}

}  // namespace talvoro
