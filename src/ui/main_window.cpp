#include "main_window.h"
#include "app_version.h"
#include "background_thread.h"

#include "config.h"
#include "controller.h"
#include "crash_log.h"
#include "display_combo.h"
#include "scroll_fit.h"
#include "settings_window.h"
#include "talvoro.h"
#include "wheel_needs_focus.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <memory>
#include <thread>

namespace talvoro {
namespace {

QFrame* separator()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setStyleSheet(QStringLiteral("color:#dddddd;"));
    return line;
}

QString u(const char* utf8)
{
    // Decoding as UTF-8 keeps emoji and punctuation whole; fromLatin1 would turn each byte of them
    // into a character of its own.
    return QString::fromUtf8(utf8);
}

// A failure in a user action is reported and the window goes on.
template <typename F>
void guarded(F&& action)
{
    // Catches every exception type and rethrows none, so code after a guarded call still runs.
    // Inside the action, though, the steps after the one that threw are skipped.
    try {
        action();
    } catch (...) {
        report_exception(std::current_exception());
    }
}

}  // namespace

MainWindow::MainWindow(Config& config_, Controller& controller_)
    : QWidget(nullptr), config(config_), controller(controller_)
{
    setWindowTitle(QString::fromLatin1(APP_NAME));
    setMinimumWidth(520);

    // The rows scroll when the screen is too small for them (a laptop screen at 200 %).
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(12);
    outer->setContentsMargins(20, 18, 20, 18);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(12);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* title = new QLabel(QString::fromLatin1(APP_NAME));
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    layout->addWidget(title);

    welcome = new QLabel(u("\U0001F44B Welcome! Pick a model, run a quick test, then press your hotkey in any app "
                           "to dictate."));
    welcome->setWordWrap(true);
    welcome->setStyleSheet(QStringLiteral("color:#2563EB;"));
    layout->addWidget(welcome);

    status_label = new QLabel;
    status_label->setStyleSheet(QStringLiteral("font-size: 13px;"));
    // Download texts and model names can be long: the line wraps rather than widen the rows
    // past the window's right edge.
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    howto = new QLabel;
    howto->setWordWrap(true);
    howto->setStyleSheet(QStringLiteral("color:#555;"));
    layout->addWidget(howto);

    desktop_line = new QLabel;
    desktop_line->setWordWrap(true);
    desktop_line->setStyleSheet(QStringLiteral("color:#555;"));
    layout->addWidget(desktop_line);

    layout->addWidget(separator());

    auto* model_row = new QHBoxLayout;
    model_row->addWidget(new QLabel(QStringLiteral("Model:")));
    model_combo = new QComboBox;
    wheel_needs_focus(*model_combo);
    model_row->addWidget(model_combo, 1);
    repair_btn = new QPushButton(QStringLiteral("Repair model"));
    repair_btn->setToolTip(QStringLiteral("Checks every file of the model against its checksum and downloads "
                                          "the damaged ones again"));
    model_row->addWidget(repair_btn);
    layout->addLayout(model_row);

    auto* test_row = new QHBoxLayout;
    test_btn = new QPushButton(u("\U0001F3A4  Test my system"));
    test_status = new QLabel;
    test_status->setWordWrap(true);
    test_row->addWidget(test_btn);
    test_row->addWidget(test_status, 1);
    layout->addLayout(test_row);

    layout->addWidget(new QLabel(u("Try it here \u2014 click in the box, press your hotkey, and talk:")));
    scratch = new QPlainTextEdit;
    scratch->setPlaceholderText(u("Your dictated text will appear here\u2026"));
    scratch->setFixedHeight(90);
    scratch->setTabChangesFocus(true);  // Tab leaves the box, as everywhere else
    layout->addWidget(scratch);

    auto* buttons = new QHBoxLayout;
    settings_btn = new QPushButton(u("Open Settings\u2026"));
    close_btn = new QPushButton(QStringLiteral("Close to tray"));
    buttons->addWidget(settings_btn);
    buttons->addStretch();
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    layout->addWidget(separator());

    credit = new QLabel(QStringLiteral("Talvoro v%1 \u00b7 speech and language models run on "
                                       "<a href=\"https://github.com/ggml-org/ggml\">ggml</a>")
                            .arg(QString::fromLatin1(APP_VERSION)));
    credit->setAlignment(Qt::AlignCenter);
    credit->setStyleSheet(QStringLiteral("color:#888; font-size:11px;"));
    credit->setTextFormat(Qt::RichText);
    credit->setOpenExternalLinks(true);
    credit->setToolTip(QStringLiteral("Speech recognition and text polish run on your machine with the "
                                      "ggml libraries (whisper.cpp, llama.cpp)"));
    layout->addWidget(credit);
    QScrollArea* scroll = scroll_area_for(content);
    outer->addWidget(scroll);

    _build_model_list();

    connect(model_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_model_chosen);
    connect(model_combo, &QComboBox::activated, this, &MainWindow::_on_model_picked);
    connect(test_btn, &QPushButton::clicked, this, &MainWindow::_on_test_clicked);
    connect(repair_btn, &QPushButton::clicked, this, [this] { guarded([&] { controller.repair_model(); }); });
    connect(settings_btn, &QPushButton::clicked, this, &MainWindow::open_settings);
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);

    connect(&controller, &Controller::statusChanged, this, [this](const QString&) { _refresh_status(); });
    connect(&controller, &Controller::modelStatusChanged, this, &MainWindow::_on_model_status);
    connect(&controller, &Controller::modelProgress, this, &MainWindow::_on_progress);
    connect(&controller, &Controller::enhancerProgress, this, [this](const QString& text) {
        _enhancer_text = text;
        _refresh_status();
    });

    welcome->setVisible(!config.get_flag("first_run_done"));
    _refresh_status();
    _refresh_howto();
    fit_to_screen(*this, *content, *scroll, 0);
}

MainWindow::~MainWindow()
{
    // The settings window has no parent to delete it. Doing so here, while this object is still
    // whole, lets its destroyed handler run and call the controller; deleting null does nothing.
    delete settings_window.data();
}

void MainWindow::show_and_raise()
{
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void MainWindow::open_settings()
{
    if (settings_window && settings_window->isVisible()) {
        settings_window->raise();
        settings_window->activateWindow();
        return;
    }
    // Every opening starts from the stored settings. The window it replaces may still have a
    // download or test running; those workers hold only their relay, so their reports are
    // dropped once the old window is gone.
    if (settings_window)
        settings_window->deleteLater();
    settings_window = new SettingsWindow(config);
    settings_window->set_layout_check([this](const QString& combo) { return controller.layout_clash(combo); });
    settings_window->set_desktop_shortcuts(_desktop_needed, _desktop_shortcuts);
    connect(settings_window, &SettingsWindow::saved, this, &MainWindow::_on_settings_saved);
    // Pressing the current hotkey in the hotkey field records it instead of starting a dictation.
    connect(settings_window, &SettingsWindow::hotkeyRecording, this,
            [this](bool recording) { controller.pause_hotkeys(recording); });
    connect(settings_window, &QObject::destroyed, this, [this] { controller.pause_hotkeys(false); });
    settings_window->show();
    settings_window->raise();
    settings_window->activateWindow();
}

// Refills the list from the presets and selects the configured model. Runs at start and after each
// settings save, since the model may have been changed there.
void MainWindow::_build_model_list()
{
    const QSignalBlocker block(model_combo);  // a rebuild is never a choice of the user
    model_combo->clear();
    for (const auto& [label, name] : MODEL_PRESETS)
        model_combo->addItem(QString::fromUtf8(label), QString::fromLatin1(name));
    const QString model = config.get_string("model");
    if (model_combo->findData(model) < 0)
        model_combo->addItem(QStringLiteral("Current \u2014 %1").arg(model), model);
    const int row = model_combo->findData(model);
    model_combo->setCurrentIndex(row < 0 ? 0 : row);
}

void MainWindow::_on_model_chosen(int index)
{
    const QString name = model_combo->itemData(index).toString();
    // An index of -1 has no data and gives an empty name. A name equal to the stored one needs no
    // saving or applying.
    if (name.isEmpty() || name == config.get_string("model"))
        return;
    // apply_settings() takes no arguments, so the new name has to be in the config before the
    // call. If saving throws, applying is skipped, but the status is still refreshed afterwards.
    guarded([&] {
        config.set("model", from_qstring(name));
        config.save();
        controller.apply_settings();
    });
    _refresh_status();
}

void MainWindow::_on_model_picked(int index)
{
    const QString name = model_combo->itemData(index).toString();
    if (name.isEmpty() || name != config.get_string("model"))
        return;  // another model: _on_model_chosen applies it
    // Picking the model in use again is taken as a request to retry it; the config is left alone
    // because nothing in it changes.
    guarded([&] { controller.retry_failed_model(); });
}

// The order of the checks sets the priority: a dictation under way hides any model state, and a
// model state hides "Ready". The enhancer's text is added to the ready line alone, so its progress
// is not seen during the other states.
QString MainWindow::status_text() const
{
    const QString state = controller.state();
    const QString model = config.get_string("model");
    // Shows the device the transcriber reports as active, and the configured one while it reports
    // none; "cpu" appears as "CPU".
    const QString dev =
        controller.transcriber().active_device().value_or(config.get_string("device")).toUpper();
    const QString dot = QStringLiteral("   \u00b7   ");
    if (state == QLatin1String("recording"))
        return u("\U0001F534  Recording\u2026") + dot + QStringLiteral("%1 (%2)").arg(model, dev);
    if (state == QLatin1String("transcribing"))
        return u("\U0001F7E1  Transcribing\u2026") + dot + QStringLiteral("%1 (%2)").arg(model, dev);
    if (state == QLatin1String("enhancing"))
        return u("\U0001F7E3  Enhancing\u2026") + dot + QStringLiteral("%1 (%2)").arg(model, dev);
    if (_model_state == QLatin1String("downloading"))
        return u("\u2B07\uFE0F  ") + (_dl_text.isEmpty() ? u("Downloading model\u2026") : _dl_text);
    if (_model_state == QLatin1String("loading"))
        return u("\u23F3  Loading model\u2026") + dot + QStringLiteral("%1 (%2)").arg(model, dev);
    if (_model_state == QLatin1String("error"))
        return u("\u26AB  Model problem \u2014 check the tray") + dot + model;
    const QString ready = u("\U0001F7E2  Ready") + dot + QStringLiteral("model: %1 (%2)").arg(model, dev);
    return _enhancer_text.isEmpty() ? ready : ready + dot + _enhancer_text;
}

void MainWindow::_refresh_status()
{
    status_label->setText(status_text());
}

// Any record mode other than "push_to_talk" gets the press-twice wording, and any output mode
// other than "type" reads as "pasted". arg() replaces both %1 marks, so a combo shown as X gives
// "Press X, speak, then press X again."
QString MainWindow::howto_text() const
{
    const QString combo = display_combo(config.get_string("hotkey"));
    const QString action = config.get("record_mode") == Json("push_to_talk")
                               ? QStringLiteral("Hold %1 and speak; release to insert.").arg(combo)
                               : QStringLiteral("Press %1, speak, then press %1 again.").arg(combo);
    // Typed text is not pasted: the sentence says how it arrives.
    const QString how = config.get("output_mode") == Json("type") ? QStringLiteral("typed") : QStringLiteral("pasted");
    return QStringLiteral("How to use:  %1  The text is %2 wherever your cursor is.").arg(action, how);
}

void MainWindow::_refresh_howto()
{
    howto->setText(howto_text());
}

void MainWindow::_on_model_status(const QString& status)
{
    _model_state = status;
    _refresh_status();
    _follow_preparation_in_test_line(status);
}

void MainWindow::_follow_preparation_in_test_line(const QString& status)
{
    // A refused test said the model prepares; once it no longer does, the line says what came of it.
    if (!_test_waits)
        return;
    if (status == QLatin1String("error")) {
        test_status->setStyleSheet(QStringLiteral("color:#DC2626;"));
        test_status->setText(u("\u2717 The model could not be prepared: %1. Pick the model again above, or click "
                               "Test to try again.")
                                 .arg(controller.model_failure()));
        return;
    }
    if (status == QLatin1String("ready")) {
        _test_waits = false;
        test_status->setStyleSheet(QStringLiteral("color:#555;"));
        test_status->setText(u("The model is ready \u2014 click Test my system to run the test."));
    }
}

void MainWindow::_on_progress(const QString& text)
{
    // The text is kept even when no download is being shown, so it is ready when the state turns
    // to "downloading"; until then a redraw would change nothing.
    _dl_text = text;
    if (_model_state == QLatin1String("downloading"))
        _refresh_status();
}

void MainWindow::_on_settings_saved()
{
    // A failure here is reported without stopping the rest, so the list and texts still follow the
    // saved settings and settingsSaved is still emitted.
    guarded([&] { controller.apply_settings(); });
    _build_model_list();
    _refresh_status();
    _refresh_howto();
    emit settingsSaved();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape with a modifier held is not a close request and goes to the base class like other
    // keys.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();  // hides, as every close does
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window lives as long as the program; closing only hides it.
    event->ignore();
    // The first close, not the first showing, ends the welcome: it is hidden now, and the saved
    // flag keeps it hidden at later starts.
    if (!config.get_flag("first_run_done")) {
        config.set("first_run_done", true);
        config.save();
        welcome->hide();
    }
    hide();
}

void MainWindow::_on_test_clicked()
{
    if (!controller.model_ready()) {
        test_status->setStyleSheet(QStringLiteral("color:#DC2626;"));
        _test_waits = true;  // the line follows the preparation from here (_on_model_status)
        if (controller.model_failed()) {
            // Not preparing any more: it failed. The test is a reason to try again.
            test_status->setText(u("The model could not be prepared (%1) \u2014 preparing it again; wait until "
                                   "the status shows 'Ready'.")
                                     .arg(controller.model_failure()));
            guarded([&] { controller.retry_failed_model(); });
            return;
        }
        test_status->setText(u("Model is still preparing \u2014 wait until the status shows 'Ready'."));
        return;
    }
    _test_waits = false;
    test_btn->setEnabled(false);
    test_status->setStyleSheet(QStringLiteral("color:#555;"));

    // Deleted on the UI thread once the worker lets go of it.
    std::shared_ptr<SystemTestRelay> relay(new SystemTestRelay, [](SystemTestRelay* r) { r->deleteLater(); });
    connect(relay.get(), &SystemTestRelay::_sigTestStatus, test_status, &QLabel::setText);
    connect(relay.get(), &SystemTestRelay::_sigTestResult, this, &MainWindow::_on_test_result);
    connect(relay.get(), &SystemTestRelay::_sigTestDone, this, &MainWindow::_on_test_done);
    start_background_thread([relay, &config = config, &controller = controller] {
        run_system_test(*relay, config, controller);
    });
}

void MainWindow::_on_test_result(const QString& message, bool ok)
{
    test_status->setStyleSheet(ok ? QStringLiteral("color:#16A34A;") : QStringLiteral("color:#DC2626;"));
    test_status->setText(message);
}

void MainWindow::_on_test_done()
{
    // Leaves test_status alone, so the result stays readable after the button is enabled again.
    test_btn->setEnabled(true);
}

}  // namespace talvoro
