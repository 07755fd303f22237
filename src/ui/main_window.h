#pragma once
// The home window: first-run guidance, a live status line, the how-to for the hotkey, a quick
// choice among four Whisper models, a four-second system test and a scratch box to try
// dictation in. It opens the settings window and applies what that window saves.
#include "window_hooks.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <utility>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace talvoro {

class Config;
class Controller;
class DesktopShortcuts;
class SettingsWindow;

// (label, Whisper model name) of the quick model list, in order.
inline constexpr std::array<std::pair<const char*, const char*>, 4> MODEL_PRESETS{{
    {"Fast \u2014 tiny", "tiny.en"},
    {"Balanced \u2014 small (recommended)", "small.en"},
    {"Accurate \u2014 medium", "medium.en"},
    {"Most accurate \u2014 large-v3 turbo", "large-v3-turbo"},
}};

inline constexpr int TEST_SECONDS = 4;

// Carries one system test's reports from its worker to the window, queued. The worker shares
// ownership, so a report to a window that is gone is dropped with the connection.
class SystemTestRelay : public QObject {
    Q_OBJECT
signals:
    void _sigTestStatus(const QString& text);
    void _sigTestResult(const QString& message, bool ok);
    void _sigTestDone();
};

class MainWindow : public QWidget, public HomeWindowHooks {
    Q_OBJECT
public:
    MainWindow(Config& config, Controller& controller);
    ~MainWindow() override;

    void show_and_raise() override;
    void open_settings() override;
    // Handed to every Settings window (see SettingsWindow::set_desktop_shortcuts).
    void set_desktop_shortcuts(bool needed, DesktopShortcuts* shortcuts)
    {
        _desktop_needed = needed;
        _desktop_shortcuts = shortcuts;
    }

    // The status line for the current dictation and model state.
    QString status_text() const;
    QString howto_text() const;

    Config& config;
    Controller& controller;
    QPointer<SettingsWindow> settings_window;

    QLabel* welcome;
    QLabel* status_label;
    QLabel* howto;
    QLabel* desktop_line;  // which desktop backend serves the text, and why
    QComboBox* model_combo;
    QPushButton* test_btn;
    QPushButton* repair_btn;
    QLabel* test_status;
    QPlainTextEdit* scratch;
    QPushButton* settings_btn;
    QPushButton* close_btn;
    QLabel* credit;

    void _build_model_list();
    void _refresh_status();
    void _refresh_howto();
    void _on_model_chosen(int index);
    // Every pick, also of the model already chosen: after a failure, that one is prepared again.
    void _on_model_picked(int index);
    void _on_model_status(const QString& status);
    void _follow_preparation_in_test_line(const QString& status);
    void _on_progress(const QString& text);
    void _on_settings_saved();
    void _on_test_clicked();
    void _on_test_result(const QString& message, bool ok);
    void _on_test_done();

signals:
    void settingsSaved();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString _model_state = QStringLiteral("loading");
    QString _dl_text;
    QString _enhancer_text;  // the enhancement model's download while it runs, else ""
    bool _test_waits = false;  // the test line says the test waits for the model
    bool _desktop_needed = false;
    DesktopShortcuts* _desktop_shortcuts = nullptr;
};

// The four-second test on a worker thread: its own recorder, the controller's recognizer, the
// formatting rules. Reports through `relay`; never touches a widget.
void run_system_test(SystemTestRelay& relay, Config& config, Controller& controller);

}  // namespace talvoro
