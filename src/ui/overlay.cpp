#include "overlay.h"

#include "crash_log.h"
#include "pill_surface.h"
#include "window_style.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace talvoro {
namespace {

constexpr double PHASE_STEP = 0.18;
constexpr int BOTTOM_GAP = 90;  // the pill's bottom edge sits this far above the work area's bottom

bool is_active(const QString& state)
{
    return state == QLatin1String("recording") || state == QLatin1String("transcribing") ||
           state == QLatin1String("enhancing") || state == QLatin1String("waiting") ||
           state == QLatin1String("finishing");
}

// What the pill shows for each outcome of a dictation: its own state and the text.
struct Result {
    const char* outcome;
    const char* state;
    const char* text;
};
constexpr Result RESULTS[] = {
    {"inserted", "done", "Inserted"},
    {"kept", "done", "Saved to history"},
    {"copied", "done", "Copied \u2014 press Ctrl+V to paste"},
    {"no_speech", "notice", "No speech"},
    {"too_short", "notice", "Too short"},
    {"canceled", "notice", "Canceled"},
    {"model_not_ready", "error", "Kept \u2014 model not ready"},
    {"failed", "error", "Try again"},
};

const QString WAITING_TEXT = QStringLiteral("Waiting for the model\u2026");
const QString FINISHING_TEXT = QStringLiteral("Saving before quitting\u2026");

// sqrt stretches quiet speech so that it still moves the bars; 1.7 makes normal speech fill them.
double display_level(double raw)
{
    if (!std::isfinite(raw))
        raw = std::isinf(raw) && raw > 0 ? 1.0 : 0.0;
    return std::min(1.0, std::sqrt(std::max(0.0, raw)) * 1.7);
}

}  // namespace

ListeningOverlay::ListeningOverlay(LevelProvider level_provider_)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      level_provider(std::move(level_provider_)), _timer(new QTimer(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(W, H);
    _timer->setInterval(TICK_MS);
    connect(_timer, &QTimer::timeout, this, &ListeningOverlay::_tick);
}

bool ListeningOverlay::timer_running() const
{
    return _timer->isActive();
}

void ListeningOverlay::set_enabled(bool on)
{
    _enabled = on;
    if (!on && _state != QLatin1String("hidden")) {
        _timer->stop();
        _enter(QStringLiteral("hidden"));
        hide();
    }
}

void ListeningOverlay::on_notice(const QString& text)
{
    if (!_enabled || (_state != QLatin1String("transcribing") && _state != QLatin1String("enhancing")))
        return;
    _notice = text;
    update();
}

void ListeningOverlay::on_status(const QString& status)
{
    if (!_enabled)
        return;
    _notice.clear();
    if (status == QLatin1String("recording")) {
        _outcome.clear();
        _enter(status);
        _levels.clear();
        _place();
        if (!isVisible())
            show();
        if (!_timer->isActive())
            _timer->start();
        update();
    } else if (status == QLatin1String("transcribing") || status == QLatin1String("enhancing")) {
        // A pill that was never shown for this dictation stays hidden (e.g. switched on mid-way),
        // and one that says the program waits before it quits keeps saying so.
        if (_state == QLatin1String("hidden") || _state == QLatin1String("finishing"))
            return;
        _enter(status);
        update();
    } else if (status == QLatin1String("idle")) {
        _finish(_outcome.isEmpty() ? QStringLiteral("inserted") : _outcome);
    } else if (status == QLatin1String("error")) {
        _finish(_outcome.isEmpty() ? QStringLiteral("failed") : _outcome);
    }
}

void ListeningOverlay::on_outcome(const QString& outcome)
{
    if (!_enabled)
        return;
    if (_state == QLatin1String("waiting") && outcome != QLatin1String("waiting")) {
        _finish(outcome);  // e.g. the preparation failed while the pill waited: no status follows
        return;
    }
    _outcome = outcome;
}

void ListeningOverlay::on_finishing()
{
    if (!_enabled || !is_active(_state) || _state == QLatin1String("recording"))
        return;
    _enter(QStringLiteral("finishing"));
    update();
}

void ListeningOverlay::_finish(const QString& outcome)
{
    _outcome.clear();
    if (!is_active(_state))
        return;
    if (outcome == QLatin1String("waiting")) {
        _enter(outcome);
        update();
        return;
    }
    const Result* result = &RESULTS[0];
    for (const Result& r : RESULTS)
        if (outcome == QLatin1String(r.outcome))
            result = &r;
    _result_text = QString::fromUtf8(result->text);
    _enter(QString::fromLatin1(result->state));
    update();
    // The user has something to do: long enough to be read.
    QTimer::singleShot(outcome == QLatin1String("copied") ? INSTRUCTION_MS : RESULT_MS, this,
                       &ListeningOverlay::_hide_check);
}

void ListeningOverlay::_hide_check()
{
    // Each check looks only at the state when it fires: a new recording meanwhile keeps the pill.
    if (_state != QLatin1String("done") && _state != QLatin1String("error") && _state != QLatin1String("notice"))
        return;
    _enter(QStringLiteral("hidden"));
    _timer->stop();
    hide();
}

void ListeningOverlay::_enter(const QString& state)
{
    const QString before = shown_text();
    _state = state;
    if (shown_text() != before)
        emit shownChanged(shown_text());
    _push_frame();
}

void ListeningOverlay::setVisible(bool visible)
{
    if (!pill_surface) {
        QWidget::setVisible(visible);
        return;
    }
    _on_surface = visible;
    if (visible)
        _push_frame();
    else
        pill_surface->hide();
}

void ListeningOverlay::_push_frame()
{
    if (!_on_surface || !pill_surface)
        return;
    QImage frame(width(), height(), QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        paint_pill(p, width(), height());
    }
    if (pill_surface->show(frame.constBits(), frame.width(), frame.height(), static_cast<int>(frame.bytesPerLine()),
                           BOTTOM_GAP))
        return;
    // The compositor took the surface away: the plain window, which takes no focus, shows the pill.
    pill_surface.reset();
    _on_surface = false;
    _place();
    QWidget::setVisible(true);
}

QString ListeningOverlay::shown_text() const
{
    if (!_notice.isEmpty() && (_state == QLatin1String("transcribing") || _state == QLatin1String("enhancing")))
        return _notice;
    if (_state == QLatin1String("transcribing"))
        return QStringLiteral("Transcribing\u2026");
    if (_state == QLatin1String("enhancing"))
        return QStringLiteral("Enhancing\u2026");
    if (_state == QLatin1String("waiting"))
        return WAITING_TEXT;
    if (_state == QLatin1String("finishing"))
        return FINISHING_TEXT;
    if (_state == QLatin1String("done") || _state == QLatin1String("notice") || _state == QLatin1String("error"))
        return _result_text;
    return {};
}

void ListeningOverlay::_place()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const int x = area.left() + static_cast<int>(std::floor((area.width() - width()) / 2.0));
    const int y = area.top() + area.height() - height() - BOTTOM_GAP;
    move(x, y);
}

void ListeningOverlay::_tick()
{
    _phase += PHASE_STEP;
    if (_state == QLatin1String("recording") && level_provider) {
        double raw = 0.0;
        try {
            raw = level_provider();
        } catch (...) {
            // A failing level source shows a quiet bar; the animation goes on.
            raw = 0.0;
        }
        _levels.push_back(display_level(raw));
        while (_levels.size() > MAX_LEVELS)
            _levels.pop_front();
    }
    update();
    _push_frame();
}

void ListeningOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _apply_no_activate_style();
    _apply_shape();
}

QRegion ListeningOverlay::pill_region(int w, int h)
{
    // Two round ends and the straight part between them.
    return QRegion(0, 0, h, h, QRegion::Ellipse) + QRegion(w - h, 0, h, h, QRegion::Ellipse) +
           QRegion(h / 2, 0, w - h, h);
}

void ListeningOverlay::_apply_shape()
{
    // Asked at every show: a compositing manager may have started or stopped meanwhile. Without
    // one the corners outside the pill would show black; the window is cut to the pill instead.
    if (window_style && !window_style->blends_translucent_windows())
        setMask(pill_region(width(), height()));
    else
        clearMask();
}

void ListeningOverlay::_apply_no_activate_style()
{
    // ORed in again at every show: the window system may have reset the bits meanwhile.
    if (window_style)
        window_style->make_no_activate(static_cast<std::uintptr_t>(winId()));
}

void ListeningOverlay::mousePressEvent(QMouseEvent* event)
{
    if (_state != QLatin1String("recording"))
        return;
    const QPointF pos = event->position();
    if (_confirm_rect && _confirm_rect->contains(pos)) {
        _emit_guarded(&ListeningOverlay::confirmClicked);
    } else if (_cancel_rect && _cancel_rect->contains(pos)) {
        // The cancel's outcome and "idle" show "Canceled" as any result; a cancel that failed
        // leaves no dictation to show.
        if (!_emit_guarded(&ListeningOverlay::cancelClicked)) {
            _timer->stop();
            _enter(QStringLiteral("hidden"));
            hide();
        }
    }
}

bool ListeningOverlay::_emit_guarded(void (ListeningOverlay::*signal)())
{
    // The receivers run the controller; a failure there must not leave this event handler.
    try {
        (this->*signal)();
        return true;
    } catch (...) {
        report_exception(std::current_exception());
        return false;
    }
}

void ListeningOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint_pill(p, width(), height());
}

}  // namespace talvoro
