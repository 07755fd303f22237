#include "settings_window.h"

#include "config.h"
#include "console.h"
#include "combo.h"
#include "display_combo.h"
#include "focus_watch.h"
#include "desktop_binding.h"
#include "hotkey_edit.h"
#include "output_archive.h"
#include "scroll_fit.h"
#include "settings_choices.h"
#include "startup.h"
#include "transcriber.h"
#include "wheel_needs_focus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace talvoro {
namespace {

QCheckBox* check(const char* label, bool ticked)
{
    auto* box = new QCheckBox(QString::fromUtf8(label));
    box->setChecked(ticked);
    return box;
}

QComboBox* choice_box(const Choices& rows, const Json& current, const QString& other_label = QStringLiteral("%1"))
{
    auto* box = new QComboBox;
    _fill(*box, rows, current, other_label);
    wheel_needs_focus(*box);
    return box;
}

QString text_setting(const Config& config, const char* key)
{
    return config.get_string(key);  // "" when unset or not a string
}

}  // namespace

SettingsWindow::SettingsWindow(Config& config_) : QWidget(nullptr), config(config_)
{
    setWindowTitle(QStringLiteral("Talvoro Settings"));
    setMinimumWidth(460);
    _build();
    _on_model_changed();
    connect(model_combo, &QComboBox::currentIndexChanged, this, &SettingsWindow::_on_model_changed);
}

void SettingsWindow::_build()
{
    // Everything above the button row scrolls: the window is taller than many laptop screens
    // (1366 x 768 less a task bar), and Save and Cancel must stay reachable.
    auto* outer = new QVBoxLayout(this);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* form = new QFormLayout;
    model_combo = choice_box(WHISPER_CHOICES(), config.get("model"));
    form->addRow(QStringLiteral("Whisper model"), model_combo);
    device_combo = choice_box(DEVICE_CHOICES(), config.get("device"));
    form->addRow(QStringLiteral("Processing"), device_combo);
    if (!cuda_available()) {
        gpu_note = new QLabel(QStringLiteral("(no CUDA GPU detected - will use CPU)"));
        gpu_note->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
        form->addRow(new QLabel, gpu_note);
    }
    lang_combo = choice_box(LANGUAGES(), config.get("language"));
    form->addRow(QStringLiteral("Language"), lang_combo);
    Json microphone;
    const Choices microphones = _list_input_devices(config.get("input_device"), &microphone);
    mic_combo = choice_box(microphones, microphone, QStringLiteral("%1 (not connected)"));
    form->addRow(QStringLiteral("Microphone"), mic_combo);
    // Shown as it is stored: a combo typed into config.json that the field could not record stays.
    hotkey_edit = new HotkeyEdit(config.get_string("hotkey"), [this](const QString& combo) {
        const QString history = config.get_string("history_hotkey");
        return same_combo(combo, history)
                   ? QStringLiteral("%1 opens the history; the two hotkeys must differ").arg(display_combo(combo))
                   : QString();
    });
    form->addRow(QStringLiteral("Hotkey"), hotkey_edit);
    hotkey_note = new QLabel;
    hotkey_note->setWordWrap(true);
    hotkey_note->setStyleSheet(QStringLiteral("color: #B45309; font-size: 11px;"));
    form->addRow(new QLabel, hotkey_note);
    form->setRowVisible(hotkey_note, false);
    _form = form;
    connect(hotkey_edit, &HotkeyEdit::refused, this,
            [this](const QString& why) { _show_hotkey_note(QStringLiteral("Not recorded: %1.").arg(why)); });
    connect(hotkey_edit, &HotkeyEdit::recorded, this, [this](const QString& combo) { _show_layout_note(combo); });
    connect(new FocusWatch(hotkey_edit), &FocusWatch::focusChanged, this, &SettingsWindow::hotkeyRecording);
    mode_combo = choice_box(RECORD_MODES(), config.get("record_mode"));
    form->addRow(QStringLiteral("Record mode"), mode_combo);
    output_combo = choice_box(OUTPUT_MODES(), config.get("output_mode"));
    form->addRow(QStringLiteral("Insert via"), output_combo);
    prompt_edit = new QLineEdit(text_setting(config, "initial_prompt"));
    prompt_edit->setPlaceholderText(QStringLiteral("Optional: names/jargon to spell correctly"));
    // HINT_MAX_TOKENS: about 40 words of a list of names.
    prompt_edit->setToolTip(QStringLiteral("Words the recognizer should expect. Of a long hint only its last "
                                           "words are used, about 40."));
    form->addRow(QStringLiteral("Vocabulary hint"), prompt_edit);
    layout->addLayout(form);

    cb_vad = check("Trim silence (voice activity filter)", config.get_flag("vad_filter"));
    cb_space = check("Add a trailing space after text", config.get_flag("trailing_space"));
    cb_restore = check("Restore clipboard after pasting", config.get_flag("restore_clipboard"));
    cb_sounds = check("Play start/stop sounds", config.get_flag("play_sounds"));
    cb_overlay = check("Show the floating listening overlay", config.get_flag("show_overlay"));
    // What counts is whether the launcher exists now, not what the setting last said.
    cb_startup = new QCheckBox(startup_label(native_launcher_style()));
    cb_startup->setChecked(is_enabled());
    cb_save_transcripts =
        check("Save a copy of each dictation (transcript history)", config.get_flag("save_transcripts"));
    cb_save_transcripts->setToolTip(QStringLiteral("Saved to: %1").arg(TRANSCRIPT_DIR()));
    for (QCheckBox* box : {cb_vad, cb_space, cb_restore, cb_sounds, cb_overlay, cb_startup, cb_save_transcripts})
        layout->addWidget(box);

    auto* formatting = new QLabel(QStringLiteral("Formatting"));
    formatting->setStyleSheet(QStringLiteral("font-weight: 600; margin-top: 6px;"));
    layout->addWidget(formatting);
    cb_capitalize = check("Auto-capitalize sentences and \"I\"", config.get_flag("auto_capitalize"));
    cb_commands = check("Spoken commands: \"new line\", \"new paragraph\", \"bullet point\"",
                        config.get_flag("spoken_commands"));
    cb_fillers = check("Remove filler words (um, uh, erm)", config.get_flag("remove_fillers"));
    for (QCheckBox* box : {cb_capitalize, cb_commands, cb_fillers})
        layout->addWidget(box);

    auto* group = new QGroupBox(QStringLiteral("Enhanced writing (AI) - optional, runs locally"));
    // The whole-width rows stand in a box layout around the form of the two labelled rows: a
    // form lays out a whole-width row at its first height, so a long status text grew there into
    // a row that stayed too low and was cut off at top and bottom.
    auto* ai_box = new QVBoxLayout(group);
    cb_ai = check("Enable enhanced writing (polish text with a local LLM)", config.get_flag("ai_format"));
    ai_box->addWidget(cb_ai);
    auto* ai_form = new QFormLayout;
    ai_model_combo = choice_box(AI_MODEL_CHOICES(), config.get("ai_model"));
    ai_form->addRow(QStringLiteral("Model"), ai_model_combo);
    ai_instr_edit = new QLineEdit(text_setting(config, "ai_instructions"));
    ai_instr_edit->setPlaceholderText(QStringLiteral("Optional extra style instructions"));
    ai_form->addRow(QStringLiteral("Style note"), ai_instr_edit);
    ai_box->addLayout(ai_form);
    auto* ai_row = new QHBoxLayout;
    ai_dl_btn = new QPushButton(QStringLiteral("Download model"));
    ai_test_btn = new QPushButton(QStringLiteral("Test"));
    ai_status = new QLabel;
    ai_status->setWordWrap(true);
    ai_row->addWidget(ai_dl_btn, 0, Qt::AlignTop);
    ai_row->addWidget(ai_test_btn, 0, Qt::AlignTop);
    ai_row->addWidget(ai_status, 1);
    ai_box->addLayout(ai_row);
    auto* help = new QLabel(QStringLiteral(
        "Runs fully on your machine - no Ollama, no internet after the model downloads once. The model is "
        "fetched automatically the first time you use it (or click Download). It only fixes punctuation and "
        "capitalization."));
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color:#888; font-size:11px;"));
    ai_box->addWidget(help);
    layout->addWidget(group);

    auto* hint = new QLabel(QStringLiteral("The selected model downloads automatically the first time it is used."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #888; font-size: 11px;"));
    layout->addWidget(hint);

    // The content grows with what it shows (a long status text wraps onto more lines); the area
    // scrolls when the screen is too small for it.
    QScrollArea* scroll = scroll_area_for(content);
    outer->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout;
    cancel_btn = new QPushButton(QStringLiteral("Cancel"));
    save_btn = new QPushButton(QStringLiteral("Save"));
    save_btn->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel_btn);
    buttons->addWidget(save_btn);
    outer->addLayout(buttons);
    fit_to_screen(*this, *content, *scroll, save_btn->sizeHint().height() + outer->spacing());

    // Enter on a focused button presses that button; anywhere else it saves (keyPressEvent).
    for (QPushButton* button : {ai_dl_btn, ai_test_btn, cancel_btn})
        button->setAutoDefault(true);

    connect(cancel_btn, &QPushButton::clicked, this, &QWidget::close);
    connect(save_btn, &QPushButton::clicked, this, &SettingsWindow::_on_save);
    connect(ai_dl_btn, &QPushButton::clicked, this, &SettingsWindow::_on_ai_download);
    connect(ai_test_btn, &QPushButton::clicked, this, &SettingsWindow::_on_ai_test);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Keys that no control took: Enter saves, Escape cancels, as in any dialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            _on_save();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::set_layout_check(std::function<QString(const QString&)> check)
{
    _layout_check = std::move(check);
    _show_layout_note(hotkey_edit->combo());
}

void SettingsWindow::_show_layout_note(const QString& combo)
{
    _show_hotkey_note(_layout_check && !combo.isEmpty() ? _layout_check(combo) : QString());
}

void SettingsWindow::set_desktop_shortcuts(bool needed, DesktopShortcuts* shortcuts)
{
    if (!needed || desktop_binding)
        return;
    desktop_binding = new DesktopBinding(shortcuts);
    // Right below the hotkey's note: the combo above is what the desktop is asked for.
    int row = 0;
    QFormLayout::ItemRole role;
    _form->getWidgetPosition(hotkey_note, &row, &role);
    _form->insertRow(row + 1, QStringLiteral("Desktop shortcut"), desktop_binding);
}

void SettingsWindow::_show_hotkey_note(const QString& text)
{
    hotkey_note->setText(text);
    _form->setRowVisible(hotkey_note, !text.isEmpty());
}

void SettingsWindow::_on_model_changed()
{
    // English-only models fix the language; the box keeps its selection for a later switch.
    const QString model = to_qstring(current_value(*model_combo));
    if (!model.isEmpty() && model.endsWith(QLatin1String(".en"))) {
        lang_combo->setEnabled(false);
        lang_combo->setToolTip(QStringLiteral("English-only model: language is fixed to English."));
    } else {
        lang_combo->setEnabled(true);
        lang_combo->setToolTip(QString());
    }
}

void SettingsWindow::_on_save()
{
    const QString combo = hotkey_edit->combo();
    const Json hotkey = combo.isEmpty() ? config.get("hotkey") : from_qstring(combo);

    Json values = Json::object();
    values["model"] = current_value(*model_combo);
    values["device"] = current_value(*device_combo);
    values["language"] = current_value(*lang_combo);
    values["input_device"] = current_value(*mic_combo);
    values["hotkey"] = hotkey;
    values["record_mode"] = current_value(*mode_combo);
    values["output_mode"] = current_value(*output_combo);
    values["initial_prompt"] = from_qstring(prompt_edit->text().trimmed());
    values["vad_filter"] = cb_vad->isChecked();
    values["trailing_space"] = cb_space->isChecked();
    values["restore_clipboard"] = cb_restore->isChecked();
    values["play_sounds"] = cb_sounds->isChecked();
    values["launch_at_startup"] = cb_startup->isChecked();
    values["save_transcripts"] = cb_save_transcripts->isChecked();
    values["show_overlay"] = cb_overlay->isChecked();
    values["auto_capitalize"] = cb_capitalize->isChecked();
    values["spoken_commands"] = cb_commands->isChecked();
    values["remove_fillers"] = cb_fillers->isChecked();
    values["ai_format"] = cb_ai->isChecked();
    values["ai_model"] = current_value(*ai_model_combo);
    values["ai_instructions"] = from_qstring(ai_instr_edit->text().trimmed());
    config.update(values);
    config.save();

    try {
        set_enabled(cb_startup->isChecked());
    } catch (const std::exception& e) {
        console_line("settings", QStringLiteral("startup toggle failed: %1").arg(QString::fromUtf8(e.what())));
    }
    emit saved();
    close();
}

}  // namespace talvoro
