#pragma once
// The tray icon: colour by state, tooltip with status and last message, balloons, menu.
#include "balloon_queue.h"
#include "window_hooks.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

class QAction;
class QApplication;
class QMenu;

namespace talvoro {

class Config;
class Controller;

class TrayApp : public QObject {
    Q_OBJECT
public:
    TrayApp(QApplication& app, Config& config, Controller& controller, HomeWindowHooks* main_window,
            RaisableWindow* history_window);
    ~TrayApp() override;

    void refresh_header();
    void show_greeting();
    void quit();

    // Failures the user must act on (user_notice.h) become balloons from now on, each distinct
    // text once; the notices given before this call are shown at once. Notices may come from
    // any thread; they are shown on the UI thread.
    void receive_notices();
    // One notice: a failure balloon, unless the same text was shown before.
    void show_notice(const QString& text);

    // Called with the text of every balloon as it is shown (a test aid); empty when unset.
    std::function<void(const QString& text)> on_balloon;

    // How long a model failure's balloon waits for the message that explains it, which the
    // controller sends right after the status.
    static constexpr int ERROR_EXPLANATION_MS = 300;

    // Read by tests and the windows.
    QSystemTrayIcon& tray() { return _tray; }
    QMenu& menu() { return *_menu; }
    QString icon_state() const;
    QString status_text() const;
    // Whether a balloon shown now points at the icon (true where there is no tray to point at).
    bool icon_placed() const;
    const BalloonQueue& balloon_queue() const { return _balloons; }

protected:
    // Every balloon goes through here when its turn comes: title "Talvoro", the text, the icon
    // of `icon_state`.
    virtual void _show_balloon(const QString& text, const QString& icon_state, int msecs);
    // The balloon on screen is done, as when the user clicks it: the next one shows now.
    void _balloon_done();

private:
    void _balloon(const QString& text, const QString& icon_state, int msecs);
    void _on_status(const QString& state);
    void _on_model_status(const QString& status);
    void _on_progress(const QString& text);
    void _on_enhancer_progress(const QString& text);
    void _on_info(const QString& message);
    void _on_activated(QSystemTrayIcon::ActivationReason reason);
    void _refresh();
    QString _hotkey_label() const;

    QApplication& app;
    Config& config;
    Controller& controller;
    HomeWindowHooks* main_window;
    RaisableWindow* history_window;
    QString _status = QStringLiteral("idle");
    QString _model_status = QStringLiteral("loading");
    QString _last_info;
    QString _dl_text;
    QString _enhancer_text;  // the enhancement model's download while it runs, else ""
    QSet<QString> _notices_shown;
    bool _receives_notices = false;
    QSystemTrayIcon _tray;
    QMenu* _menu;
    QAction* header;
    BalloonQueue _balloons;
    QTimer _error_explanation;  // runs from a model status "error" until its message came
};

}  // namespace talvoro
