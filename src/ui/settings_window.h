#pragma once
// The settings window: every editable setting, written on Save; the enhanced-writing group can
// also download the chosen language model and run a test completion, each on a worker thread.
#include "hotkey_edit.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talvoro {

class Config;
class DesktopBinding;
class DesktopShortcuts;

// Carries one enhancement flow's reports from its worker to the window, queued. The worker
// shares ownership, so reports to a window that has been replaced are dropped.
class AiRelay : public QObject {
    Q_OBJECT
signals:
    void _sigAiStatus(const QString& message, bool ok);
    void _sigAiDone();
};

// Turns download progress into "Downloading {label}... {pct}% ({done}/{total} MB)", once per
// whole percentage; safe to call from several download threads.
class DownloadPercent {
public:
    explicit DownloadPercent(QString label) : _label(std::move(label)) {}
    // The text to report for (done, total), or none (no size yet, or the same percentage).
    std::optional<QString> next(std::int64_t done, std::int64_t total);

private:
    QString _label;
    std::atomic<int> _last{-1};
};

inline constexpr const char* AI_TEST_SAMPLE =
    "so basically um i think we should ship this on friday and tell the team";

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(Config& config);

    Config& config;

    QComboBox* model_combo;
    QComboBox* device_combo;
    QLabel* gpu_note = nullptr;  // only without a CUDA device
    QComboBox* lang_combo;
    QComboBox* mic_combo;
    HotkeyEdit* hotkey_edit;
    QLabel* hotkey_note;  // why a chord was not recorded, or what the keyboard layout types with it
    QComboBox* mode_combo;
    QComboBox* output_combo;
    QLineEdit* prompt_edit;
    QCheckBox* cb_vad;
    QCheckBox* cb_space;
    QCheckBox* cb_restore;
    QCheckBox* cb_sounds;
    QCheckBox* cb_overlay;
    QCheckBox* cb_startup;
    QCheckBox* cb_save_transcripts;
    QCheckBox* cb_capitalize;
    QCheckBox* cb_commands;
    QCheckBox* cb_fillers;
    QCheckBox* cb_ai;
    QComboBox* ai_model_combo;
    QLineEdit* ai_instr_edit;
    QPushButton* ai_dl_btn;
    QPushButton* ai_test_btn;
    QLabel* ai_status;
    QPushButton* cancel_btn;
    QPushButton* save_btn;

    // How the active keyboard layout clashes with a combo (a line for the user), or "".
    void set_layout_check(std::function<QString(const QString& combo)> check);
    // Where the desktop must bind the hotkeys (`needed`), a row below the hotkey says what it
    // bound, with `shortcuts`, or that it binds none, without.
    void set_desktop_shortcuts(bool needed, DesktopShortcuts* shortcuts);
    DesktopBinding* desktop_binding = nullptr;  // only where the desktop must bind the hotkeys

    void _on_model_changed();
    void _on_save();
    void _on_ai_download();
    void _on_ai_test();
    void _set_ai_busy(bool busy);
    void _on_ai_status(const QString& message, bool ok);
    void _on_ai_done();

signals:
    void saved();
    // The hotkey field records keys (it has the focus) or no longer does.
    void hotkeyRecording(bool recording);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _build();
    std::shared_ptr<AiRelay> _start_ai_flow(const QString& first_text);
    void _show_layout_note(const QString& combo);
    void _show_hotkey_note(const QString& text);

    std::function<QString(const QString&)> _layout_check;
    QFormLayout* _form = nullptr;  // the rows of the settings above the check boxes
};

// The two enhancement flows as their workers run them; they report only through `relay`.
// `enabled`: the "Enable" box was ticked at the click, so the closing text asks only for Save.
void run_ai_download(AiRelay& relay, const QString& key, bool enabled);
void run_ai_download(AiRelay& relay, const QString& key);
void run_ai_test(AiRelay& relay, const QString& key);

}  // namespace talvoro
