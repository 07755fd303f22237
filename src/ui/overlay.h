#pragma once
// The listening pill: live level bars while recording, a spinner while the text is produced,
// a short result, and two buttons (cancel, insert). It never takes the keyboard focus, so the
// paste lands in the application the user is dictating into.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QTimer;

namespace talvoro {

class PillSurface;
class WindowStyle;

class ListeningOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int W = 290;
    static constexpr int H = 60;
    static constexpr int BAR_W = 3;
    static constexpr int BAR_GAP = 3;
    static constexpr int MAX_LEVELS = 64;
    static constexpr int TICK_MS = 40;
    static constexpr int RESULT_MS = 700;
    // A result that tells the user what to do (paste the text themselves) stays this long.
    static constexpr int INSTRUCTION_MS = 3000;
    static inline const QColor ACCENT{0x3B, 0x82, 0xF6};
    static inline const QColor ACCENT_OK{0x22, 0xC5, 0x5E};
    static inline const QColor DANGER{0xEF, 0x44, 0x44};
    static inline const QColor PILL_BG{24, 24, 27, 235};
    static inline const QColor TEXT{0xE5, 0xE7, 0xEB};
    static inline const QColor MUTED{0x9C, 0xA3, 0xAF};  // badge of an outcome that is no failure

    // The provider returns the recorder's latest peak (0..1); it may throw.
    using LevelProvider = std::function<double()>;

    explicit ListeningOverlay(LevelProvider level_provider = {});

    void on_status(const QString& status);
    // A word about the dictation under way, shown in place of the spinner's label until the next
    // status ("Still transcribing…", "Release the keys to insert"). Ignored while no dictation
    // shows.
    void on_notice(const QString& text);
    // What became of the dictation (the controller's dictationOutcome, which comes right before the
    // status that ends it): the result the pill shows. "waiting" keeps the pill up, saying so,
    // until the dictation is taken up or another outcome comes.
    void on_outcome(const QString& outcome);
    // The program waits for the transcription in progress before it quits: the pill says so.
    void on_finishing();

    // When off every status is ignored; set at start-up and after each settings save. Switching
    // it off while the pill shows hides the pill, which no later status could do.
    void set_enabled(bool on);
    bool enabled() const { return _enabled; }

    // Applied at every show where the toolkit's flags alone cannot keep the focus away.
    std::shared_ptr<WindowStyle> window_style;
    // Where set (a Wayland compositor's layer shell), the pill is shown there instead of in this
    // widget's own window, which stays hidden; if the surface fails, the window is used again.
    std::shared_ptr<PillSurface> pill_surface;
    // Shown, in the window or on the pill surface.
    bool pill_shown() const { return _on_surface || isVisible(); }

    void setVisible(bool visible) override;

    // Read by tests and by the painting.
    const QString& state() const { return _state; }
    const QString& notice() const { return _notice; }
    // The text the pill shows ("" while hidden or recording).
    QString shown_text() const;
    const std::deque<double>& levels() const { return _levels; }
    double phase() const { return _phase; }
    std::optional<QRectF> cancel_rect() const { return _cancel_rect; }
    std::optional<QRectF> confirm_rect() const { return _confirm_rect; }
    bool timer_running() const;

    // Paints the pill for the current state at size (w, h); the paint event and tests use it.
    void paint_pill(QPainter& p, int w, int h);

    // The spinner's start angle in sixteenths of a degree for `phase`, in [0, 5760).
    static int spinner_start_angle(double phase);
    // The bar height for display level `lv` of bar `i` at `phase`, for a pill of height h.
    static double bar_height(double lv, int i, double phase, int h);
    // The pill's outline as a region of whole pixels: the window's shape where the window system
    // cannot blend its transparent corners.
    static QRegion pill_region(int w, int h);
    // The width the pill's text is drawn in, and its font: 11 pt, smaller (down to 8 pt) for a
    // text that would not fit otherwise.
    static constexpr int LABEL_W = W - 60;
    static QFont label_font(const QString& text);

signals:
    void cancelClicked();
    void confirmClicked();
    // The pill shows another text (shown_text()).
    void shownChanged(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _tick();
    void _place();
    void _hide_check();
    void _apply_no_activate_style();
    void _apply_shape();
    // The pill as it is now, onto the pill surface while it shows there.
    void _push_frame();
    // False when a receiver failed.
    bool _emit_guarded(void (ListeningOverlay::*signal)());
    void _finish(const QString& outcome);
    void _enter(const QString& state);
    void _paint_recording(QPainter& p, int w, int h);
    void _paint_busy(QPainter& p, int w, int h, const QString& label);
    void _paint_message(QPainter& p, int w, int h, const QColor& color, bool check, const QString& text);

    LevelProvider level_provider;
    bool _enabled = true;
    QString _state = QStringLiteral("hidden");
    QString _notice;
    QString _outcome;      // the outcome of the dictation in progress, once told
    QString _result_text;  // of the states "done", "notice" and "error"
    std::deque<double> _levels;
    double _phase = 0.0;
    std::optional<QRectF> _cancel_rect;
    std::optional<QRectF> _confirm_rect;
    QTimer* _timer;
    bool _on_surface = false;  // shown on pill_surface
};

}  // namespace talvoro
