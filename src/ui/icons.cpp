#include "icons.h"

#include <QPainter>
#include <QPixmap>

namespace talvoro {

namespace {

// The geometry is laid out on a 64 px square and scaled to the size asked for.
constexpr int DESIGN_SIZE = 64;

}  // namespace

QString state_color(const QString& state)
{
    for (const auto& [name, color] : STATE_COLORS) {
        if (state == QLatin1String(name))
            return QString::fromLatin1(color);
    }
    // The fallback is the table's first row, so "idle" has to stay there.
    return QString::fromLatin1(STATE_COLORS[0].second);
}

void paint_icon(QPainter& p, int size, const QString& state)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(static_cast<double>(size) / DESIGN_SIZE, static_cast<double>(size) / DESIGN_SIZE);
    constexpr int s = DESIGN_SIZE;

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(state_color(state)));
    p.drawEllipse(QRect(2, 2, s - 4, s - 4));

    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawRoundedRect(QRectF(s * 0.385, s * 0.22, s * 0.23, s * 0.34), s * 0.115, s * 0.115);

    QPen stroke(QColor(0xFF, 0xFF, 0xFF));
    stroke.setWidth(4);
    stroke.setCapStyle(Qt::RoundCap);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(s * 0.3, s * 0.24, s * 0.4, s * 0.42), 200 * 16, 140 * 16);

    // Truncated to whole pixels on purpose: the stem and base use the integer line overload.
    const auto px = [](double v) { return static_cast<int>(v); };
    p.drawLine(px(s * 0.5), px(s * 0.655), px(s * 0.5), px(s * 0.76));
    p.drawLine(px(s * 0.4), px(s * 0.78), px(s * 0.6), px(s * 0.78));
    p.restore();
}

QImage icon_image(int size, const QString& state)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint_icon(p, size, state);
    p.end();
    return image;
}

QIcon make_icon(const QString& state)
{
    QIcon icon;
    for (const int size : ICON_SIZES)
        icon.addPixmap(QPixmap::fromImage(icon_image(size, state)));
    return icon;
}

}  // namespace talvoro
