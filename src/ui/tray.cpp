#include "tray.h"

#include "app_version.h"
#include "config.h"
#include "controller.h"
#include "crash_log.h"
#include "display_combo.h"
#include "icons.h"
#include "talvoro.h"
#include "user_notice.h"

#include <QApplication>
#include <QMenu>

namespace talvoro {
namespace {

QString status_for(const QString& state)
{
    static const std::pair<const char*, const char*> STATUS_TEXT[] = {
        {"idle", "Ready"},
        {"recording", "Recording..."},
        {"transcribing", "Transcribing..."},
        {"enhancing", "Enhancing..."},
        {"error", "Error - check settings"},
    };
    for (const auto& [name, text] : STATUS_TEXT) {
        if (state == QLatin1String(name))
            return QString::fromLatin1(text);
    }
    return QStringLiteral("Ready");
}

}  // namespace

TrayApp::TrayApp(QApplication& app_, Config& config_, Controller& controller_, HomeWindowHooks* main_window_,
                 RaisableWindow* history_window_)
    : app(app_), config(config_), controller(controller_), main_window(main_window_),
      history_window(history_window_), _tray(make_icon(QStringLiteral("idle"))), _menu(new QMenu),
      _balloons([this](const BalloonText& b) {
          if (on_balloon)
              on_balloon(b.text);
          _show_balloon(b.text, b.icon_state, b.msecs);
      },
                [this] { return icon_placed(); })
{
    _tray.setToolTip(QString::fromLatin1(APP_NAME));
    connect(&_tray, &QSystemTrayIcon::messageClicked, this, &TrayApp::_balloon_done);
    _error_explanation.setSingleShot(true);
    _error_explanation.setInterval(ERROR_EXPLANATION_MS);
    connect(&_error_explanation, &QTimer::timeout, this, [this] {
        _balloon(_last_info.isEmpty() ? QStringLiteral("Model failed to load.") : _last_info, QStringLiteral("error"),
                 6000);
    });

    header = _menu->addAction(_hotkey_label());
    header->setEnabled(false);
    _menu->addSeparator();
    connect(_menu->addAction(QStringLiteral("Open Talvoro")), &QAction::triggered, this, [this] {
        if (main_window)
            main_window->show_and_raise();
    });
    connect(_menu->addAction(QStringLiteral("Start / stop dictation")), &QAction::triggered, this, [this] {
        // A failing recorder must not leave the menu's event handler.
        try {
            controller.toggle();
        } catch (...) {
            report_exception(std::current_exception());
        }
    });
    if (history_window) {
        const QString combo = config.get_string("history_hotkey");
        const QString label = combo.isEmpty() ? QStringLiteral("Transcription history")
                                              : QStringLiteral("Transcription history (%1)").arg(display_combo(combo));
        connect(_menu->addAction(label), &QAction::triggered, this, [this] { history_window->show_and_raise(); });
    }
    connect(_menu->addAction(QStringLiteral("Settings...")), &QAction::triggered, this, [this] {
        if (main_window)
            main_window->open_settings();
    });
    _menu->addSeparator();
    connect(_menu->addAction(QStringLiteral("Quit")), &QAction::triggered, this, [this] { quit(); });
    _tray.setContextMenu(_menu);

    connect(&_tray, &QSystemTrayIcon::activated, this, &TrayApp::_on_activated);
    _tray.show();
    connect(&controller, &Controller::statusChanged, this, &TrayApp::_on_status);
    connect(&controller, &Controller::modelStatusChanged, this, &TrayApp::_on_model_status);
    connect(&controller, &Controller::modelProgress, this, &TrayApp::_on_progress);
    connect(&controller, &Controller::enhancerProgress, this, &TrayApp::_on_enhancer_progress);
    connect(&controller, &Controller::info, this, &TrayApp::_on_info);
    _refresh();
}

TrayApp::~TrayApp()
{
    if (_receives_notices)
        set_notice_receiver({});
    delete _menu;
}

void TrayApp::receive_notices()
{
    _receives_notices = true;
    // The destructor removes the receiver, which waits for a notice being handed over; a call
    // still queued when the tray is gone is dropped with it.
    set_notice_receiver([tray = this](const QString& text) {
        // Queued: notices come from workers too, and balloons are the UI thread's business.
        QMetaObject::invokeMethod(tray, [tray, text] { tray->show_notice(text); }, Qt::QueuedConnection);
    });
}

void TrayApp::show_notice(const QString& text)
{
    if (_notices_shown.contains(text))
        return;
    _notices_shown.insert(text);
    _balloon(text, QStringLiteral("error"), 8000);
}

QString TrayApp::_hotkey_label() const
{
    const QString mode = config.get("record_mode") == Json("push_to_talk") ? QStringLiteral("hold")
                                                                            : QStringLiteral("press");
    return QStringLiteral("Hotkey: %1 (%2)").arg(display_combo(config.get_string("hotkey")), mode);
}

void TrayApp::refresh_header()
{
    header->setText(_hotkey_label());
    _refresh();
}

QString TrayApp::icon_state() const
{
    if (_status == QLatin1String("idle") &&
        (_model_status == QLatin1String("loading") || _model_status == QLatin1String("downloading")))
        return QStringLiteral("loading");
    // No dictation can work until the model is prepared again: that is an error to see.
    if (_status == QLatin1String("idle") && _model_status == QLatin1String("error"))
        return QStringLiteral("error");
    return _status;
}

QString TrayApp::status_text() const
{
    if (_status == QLatin1String("idle")) {
        if (_model_status == QLatin1String("downloading"))
            return _dl_text.isEmpty() ? QStringLiteral("Downloading model...") : _dl_text;
        if (_model_status == QLatin1String("loading"))
            return QStringLiteral("Loading model...");
        if (_model_status == QLatin1String("error"))
            return status_for(QStringLiteral("error"));
        // Dictation works meanwhile; the download still shows, under its own name.
        if (!_enhancer_text.isEmpty())
            return QStringLiteral("%1 - %2").arg(status_for(_status), _enhancer_text);
    }
    return status_for(_status);
}

void TrayApp::_refresh()
{
    _tray.setIcon(make_icon(icon_state()));
    QString tip = QStringLiteral("%1 - %2").arg(QString::fromLatin1(APP_NAME), status_text());
    if (!_last_info.isEmpty() && _model_status != QLatin1String("downloading"))
        tip += QLatin1Char('\n') + _last_info;
    _tray.setToolTip(tip);
}

void TrayApp::_on_status(const QString& state)
{
    _status = state;
    _refresh();
}

void TrayApp::_balloon(const QString& text, const QString& icon_state, int msecs)
{
    _balloons.add(BalloonText{text, icon_state, msecs});
}

void TrayApp::_balloon_done()
{
    _balloons.next();
}

bool TrayApp::icon_placed() const
{
    // Without a tray nothing can be pointed at; with one, a balloon shown before the icon is
    // embedded points at the screen's corner.
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !_tray.isVisible())
        return true;
    const QRect where = _tray.geometry();
    return where.isValid() && where.topLeft() != QPoint(0, 0);
}

void TrayApp::_show_balloon(const QString& text, const QString& icon_state, int msecs)
{
    _tray.showMessage(QString::fromLatin1(APP_NAME), text, make_icon(icon_state), msecs);
}

void TrayApp::_on_model_status(const QString& status)
{
    _model_status = status;
    if (status == QLatin1String("ready"))
        _balloon(QStringLiteral("Model ready. Press your hotkey to dictate."), QStringLiteral("idle"), 3000);
    else if (status == QLatin1String("error"))
        _error_explanation.start();  // its balloon says what the message after it says
    else if (status == QLatin1String("downloading"))
        _balloon(QStringLiteral("Downloading the selected model..."), QStringLiteral("loading"), 3000);
    _refresh();
}

void TrayApp::_on_progress(const QString& text)
{
    _dl_text = text;
    if (_model_status == QLatin1String("downloading"))
        _refresh();
}

void TrayApp::_on_enhancer_progress(const QString& text)
{
    _enhancer_text = text;
    _refresh();
}

void TrayApp::_on_info(const QString& message)
{
    _last_info = message;
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("error")) || lower.contains(QLatin1String("failed"))) {
        // The message that explains a model failure is that failure's balloon, and the only one.
        const bool explains = _error_explanation.isActive();
        _error_explanation.stop();
        _balloon(message, QStringLiteral("error"), explains ? 6000 : 5000);
    } else if (message == COPIED_MESSAGE) {  // the text is not where the user expects it
        _balloon(message, QStringLiteral("idle"), 5000);
    }
    _refresh();
}

void TrayApp::_on_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick && main_window)
        main_window->show_and_raise();
}

void TrayApp::show_greeting()
{
    _balloon(QStringLiteral("v%1 running in the tray. Press %2 to dictate.")
                      .arg(QString::fromLatin1(APP_VERSION), display_combo(config.get_string("hotkey"))),
                  QStringLiteral("idle"), 4000);
}

void TrayApp::quit()
{
    struct Finish {
        TrayApp& t;
        ~Finish()
        {
            t._tray.hide();
            // exit() rather than quit(): newer Qt versions turn quit() into a request that any
            // window refusing its close event cancels, and the home window always refuses.
            t.app.exit(0);
        }
    } finish{*this};
    // A failure here must not cross the Qt event handler: it is reported like any uncaught one.
    try {
        controller.shutdown();
    } catch (...) {
        report_exception(std::current_exception());
    }
}

}  // namespace talvoro
