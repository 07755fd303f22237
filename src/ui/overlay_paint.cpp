// Painting of the listening pill: a handful of vector shapes per frame, nothing cached.
#include "overlay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace talvoro {
namespace {

constexpr double BUTTON_R = 14.0;
constexpr double MESSAGE_R = 13.0;
constexpr int SPIN_SPAN = 1600;  // 100 degrees in sixteenths
constexpr int FULL_CIRCLE = 5760;

enum class Glyph { Cross, Check, Bang };

// Draws a filled disc, then the glyph as strokes over it. The offsets are fractions of the radius,
// so the same shapes fit the recording buttons (14) and the message badge (13). The painter is
// left with the glyph's pen and no brush, so callers must set their own before drawing on.
void circle_button(QPainter& p, QPointF c, double r, const QColor& fill, const QColor& fg, Glyph glyph)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(c, r, r);

    QPen pen(fg);
    pen.setWidthF(2.0);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double cx = c.x();
    const double cy = c.y();
    switch (glyph) {
    case Glyph::Cross: {
        const double d = 0.42 * r;
        p.drawLine(QPointF(cx - d, cy - d), QPointF(cx + d, cy + d));
        p.drawLine(QPointF(cx - d, cy + d), QPointF(cx + d, cy - d));
        break;
    }
    case Glyph::Check: {
        const QPointF knee(cx - 0.08 * r, cy + 0.36 * r);
        p.drawLine(QPointF(cx - 0.42 * r, cy + 0.02 * r), knee);
        p.drawLine(knee, QPointF(cx + 0.45 * r, cy - 0.34 * r));
        break;
    }
    case Glyph::Bang:
        p.drawLine(QPointF(cx, cy - 0.45 * r), QPointF(cx, cy + 0.12 * r));
        // The round cap turns this single point into a dot as wide as the pen.
        p.drawPoint(QPointF(cx, cy + 0.4 * r));
        break;
    }
}

void label_text(QPainter& p, int w, int h, const QString& text)
{
    p.setPen(ListeningOverlay::TEXT);
    p.setFont(ListeningOverlay::label_font(text));
    p.drawText(QRectF(52, 0, w - 60, h), Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace

QFont ListeningOverlay::label_font(const QString& text)
{
    QFont font(QStringLiteral("Segoe UI"), 11);
    while (font.pointSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > LABEL_W)
        font.setPointSize(font.pointSize() - 1);
    return font;
}

int ListeningOverlay::spinner_start_angle(double phase)
{
    // Truncated toward zero, then taken modulo a full turn into [0, 5760): the arc turns clockwise.
    const auto raw = static_cast<long long>(-phase * 70 * 16);
    // The % operator keeps the sign of a negative raw, hence the added turn and second remainder.
    // A phase of 0.18 gives raw -201 and angle 5559; an exact full turn gives 0, not 5760.
    const auto angle = static_cast<int>(((raw % FULL_CIRCLE) + FULL_CIRCLE) % FULL_CIRCLE);
    return angle;
}

double ListeningOverlay::bar_height(double lv, int i, double phase, int h)
{
    const double max_h = h * 0.55;
    const double shimmer = 0.1 + 0.05 * (1.0 + std::sin(phase + 0.5 * i));
    // A level up to 0.02 is replaced by a shimmer between 0.1 and 0.2, shifted by 0.5 per bar so
    // that it runs along the row as a wave. For h = 60 that is 3.3 to 6.6 pixels, and level 1.0
    // gives 33. The floor of 3 keeps faint levels visible.
    return std::max(3.0, (lv > 0.02 ? lv : shimmer) * max_h);
}

void ListeningOverlay::paint_pill(QPainter& p, int w, int h)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(PILL_BG);
    p.drawRoundedRect(QRectF(0, 0, w, h), h / 2.0, h / 2.0);

    // No branch matches "hidden", which leaves the bare background.
    if (_state == QLatin1String("recording"))
        _paint_recording(p, w, h);
    else if (_state == QLatin1String("transcribing") || _state == QLatin1String("enhancing") ||
             _state == QLatin1String("waiting") || _state == QLatin1String("finishing"))
        _paint_busy(p, w, h, shown_text());
    else if (_state == QLatin1String("done"))
        _paint_message(p, w, h, ACCENT_OK, true, shown_text());
    else if (_state == QLatin1String("notice"))
        _paint_message(p, w, h, MUTED, false, shown_text());
    else if (_state == QLatin1String("error"))
        _paint_message(p, w, h, DANGER, false, shown_text());
}

// Besides painting, this stores the two button rectangles that mousePressEvent tests, so clicks
// find no button until the first recording frame is painted. They are the squares around the
// circles, corners included.
void ListeningOverlay::_paint_recording(QPainter& p, int w, int h)
{
    const double cy = h / 2.0;
    const double r = BUTTON_R;
    const QPointF confirm_c(w - 16 - r, cy);
    const QPointF cancel_c(w - 16 - r - 2 * r - 10, cy);
    _confirm_rect = QRectF(confirm_c.x() - r, cy - r, 2 * r, 2 * r);
    _cancel_rect = QRectF(cancel_c.x() - r, cy - r, 2 * r, 2 * r);

    p.setPen(Qt::NoPen);
    p.setBrush(DANGER);
    p.drawEllipse(QPointF(20, cy), 5, 5);

    const double x0 = 36;
    const double x1 = cancel_c.x() - r - 12;
    // For w = 290 the confirm centre is at 260 and the cancel centre at 222, so x1 is 196 and 160
    // / 6 gives 26 bars. At least one bar is drawn even on a very narrow pill.
    const int count = std::max(1, static_cast<int>(std::floor((x1 - x0) / (BAR_W + BAR_GAP))));
    p.setBrush(ACCENT);
    // The newest levels enter at the right end, next to the buttons; missing ones count as 0.
    const int have = static_cast<int>(std::min<std::size_t>(_levels.size(), count));
    const int missing = count - have;
    for (int i = 0; i < count; ++i) {
        // With 10 levels and 26 bars, bars 0 to 15 are empty and bar 16 shows _levels[0]. With 64
        // levels, bar 0 shows _levels[38] and bar 25 the newest, _levels[63].
        const double lv = i < missing ? 0.0 : _levels[_levels.size() - have + (i - missing)];
        const double bh = bar_height(lv, i, _phase, h);
        const double x = x0 + i * (BAR_W + BAR_GAP);
        p.drawRoundedRect(QRectF(x, cy - bh / 2, BAR_W, bh), 1.5, 1.5);
    }

    circle_button(p, cancel_c, r, QColor(255, 255, 255, 28), DANGER, Glyph::Cross);
    circle_button(p, confirm_c, r, ACCENT, Qt::white, Glyph::Check);
}

void ListeningOverlay::_paint_busy(QPainter& p, int w, int h, const QString& label)
{
    // The buttons are not drawn in this state, so their click areas go too.
    _cancel_rect.reset();
    _confirm_rect.reset();
    const double cy = h / 2.0;
    QPen pen(ACCENT);
    pen.setWidth(3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(18, cy - 11, 22, 22), spinner_start_angle(_phase), SPIN_SPAN);
    label_text(p, w, h, label);
}

void ListeningOverlay::_paint_message(QPainter& p, int w, int h, const QColor& color, bool check,
                                      const QString& text)
{
    circle_button(p, QPointF(28, h / 2.0), MESSAGE_R, color, Qt::white, check ? Glyph::Check : Glyph::Bang);
    label_text(p, w, h, text);
}

}  // namespace talvoro
