#include "app.h"

#include "app_identity.h"
#include "config.h"
#include "console.h"
#include "controller.h"
#include "desktop_keystrokes.h"
#include "desktop_shortcuts.h"
#include "history.h"
#include "history_window.h"
#include "main_window.h"
#include "overlay.h"
#include "output.h"
#include "pill_surface.h"
#include "parts.h"
#include "platform.h"
#include "process_hooks.h"
#include "running_copy_command.h"
#include "single_instance.h"
#include "talvoro.h"
#include "termination.h"
#include "tooltip_echo.h"
#include "tray.h"
#include "user_notice.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace talvoro {
namespace {

Controller* g_controller = nullptr;
SingleInstance* g_instance = nullptr;

// A library that ends the process under the program (the windowing system's connection broke,
// the display went away) still lets a running transcription reach the history; the process then
// ends at once, without the static destructors that workers still running could run into.
void finish_at_exit()
{
    if (g_controller)
        g_controller->finish_before_exit();
    if (g_instance)
        g_instance->remove_socket_file();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// A settings folder that cannot be used is no reason to end: the program runs on the defaults and
// saves nothing, and says which folder and why (the tray shows the notice once it is there).
void tell_of_an_unusable_settings_folder()
{
    const QString problem = settings_folder_problem();
    if (problem.isEmpty())
        return;
    const QString text =
        QStringLiteral("Nothing can be saved: %1. Talvoro runs without saving settings or history.").arg(problem);
    console_line("startup", text);
    if (start_up_faults_in_a_message_box())
        QMessageBox::warning(nullptr, QString::fromLatin1(APP_NAME), text);
    else
        user_notice(text);
}

}  // namespace

int app_main(int argc, char** argv)
{
    // Owned for the life of the process: nothing here is released before the process ends,
    // so workers that still run at exit never reach a destroyed object.
    auto* app = new QApplication(argc, argv);
    set_application_identity();
    tell_of_an_unusable_settings_folder();

    // One copy per user: a second start shows the running copy's home window and ends.
    auto* instance = new SingleInstance(config_dir());
    if (instance->role() == SingleInstance::Role::Second) {
        console_line("startup", instance->reached_first()
                                    ? QStringLiteral("Talvoro is already running; its window is shown instead")
                                    : QStringLiteral("Talvoro is already running but did not answer; not starting twice"));
        return 0;
    }

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QString::fromLatin1(APP_NAME),
                              QStringLiteral("No system tray is available on this system."));
        return 1;
    }

    auto* config = new Config();
    // The system's keyboard, clipboard and sound, once for the process.
    Platform* platform = make_platform().release();
    // A Wayland compositor that lets no client send keys (GNOME, KDE Plasma): the desktop's portal
    // sends them, where it offers that.
    platform->take_desktop_keystrokes(open_desktop_keystrokes);
    const QString desktop_name = platform->has_keyboard()
                                     ? QString::fromStdString(platform->description())
                                     : QStringLiteral("no X display: global hotkeys and text insertion are unavailable");
    console_line("startup", QStringLiteral("desktop: %1").arg(desktop_name));
    // On a Wayland desktop the desktop binds the hotkeys, where its portal offers that.
    DesktopShortcutsChoice desktop = open_desktop_shortcuts();
    if (desktop.needed)
        console_line("startup", desktop.shortcuts
                                    ? QStringLiteral("a Wayland session: the desktop binds the hotkeys")
                                    : QStringLiteral("a Wayland session whose desktop binds no shortcuts for programs: the "
                                                     "hotkeys hear X11 windows only; bind 'talvoro --toggle' in the "
                                                     "desktop's keyboard settings instead"));
    DesktopShortcuts* desktop_shortcuts = desktop.shortcuts.release();
    auto* controller = new Controller(*config, make_controller_parts(*config, *platform, desktop_shortcuts));

    // Attachment point A: overlay, home window, history window, then the tray, which refers
    // to both windows.
    auto* overlay =
        new ListeningOverlay([controller] { return static_cast<double>(controller->recorder().get_level()); });
    overlay->set_enabled(config->get_flag("show_overlay"));
    overlay->window_style = platform->window_style();
    // On a Wayland compositor with a layer shell the pill floats above every window there.
    overlay->pill_surface = make_pill_surface();
    if (overlay->pill_surface)
        console_line("startup", QStringLiteral("the listening pill is a layer of the Wayland compositor"));
    // The outcome comes right before the status that ends the dictation; both arrive in order.
    QObject::connect(controller, &Controller::dictationOutcome, overlay, &ListeningOverlay::on_outcome);
    QObject::connect(controller, &Controller::statusChanged, overlay, &ListeningOverlay::on_status);
    QObject::connect(controller, &Controller::notice, overlay, &ListeningOverlay::on_notice);
    QObject::connect(controller, &Controller::finishingBeforeQuit, overlay, &ListeningOverlay::on_finishing);
    QObject::connect(overlay, &ListeningOverlay::cancelClicked, controller, &Controller::cancel);
    QObject::connect(overlay, &ListeningOverlay::confirmClicked, controller, &Controller::confirm);

    auto* main_window = new MainWindow(*config, *controller);
    main_window->set_desktop_shortcuts(desktop.needed, desktop_shortcuts);
    main_window->desktop_line->setText(QStringLiteral("Desktop: %1").arg(desktop_name));

    // The history window needs the store's listing; a build whose store cannot list has none.
    HistoryWindow* history_window = nullptr;
    if (auto* store = dynamic_cast<History*>(&controller->history())) {
        history_window = new HistoryWindow(*store);
        QObject::connect(controller, &Controller::historyRequested, history_window, &HistoryWindow::show_and_raise);
    }

    auto* tray = new TrayApp(*app, *config, *controller, main_window, history_window);
    instance->listen([main_window] { main_window->show_and_raise(); }, [tray] { tray->quit(); },
                     [controller](const QByteArray& command) { return run_running_copy_command(*controller, command); });
    QObject::connect(main_window, &MainWindow::settingsSaved, tray, [config, overlay, tray] {
        overlay->set_enabled(config->get_flag("show_overlay"));
        tray->refresh_header();
    });
    install_tooltip_echo(*tray, *controller, overlay);
    // From here on the failures the user must act on are balloons too, those of the start first.
    tray->receive_notices();
    // A request of the system to end (log-out, a terminal's Ctrl+C) is a Quit.
    watch_termination_requests([tray] { QMetaObject::invokeMethod(tray, [tray] { tray->quit(); }, Qt::QueuedConnection); });
    g_controller = controller;
    g_instance = instance;
    std::atexit(finish_at_exit);

    controller->preload_model();

    // Attachment point B: the greeting, or the home window on the first run.
    if (config->get_flag("first_run_done"))
        tray->show_greeting();
    else
        main_window->show_and_raise();

    const int code = QApplication::exec();
    instance->release();
    // A paste's restore still waiting would never happen; what the clipboard then holds is
    // kept by the desktop where it can.
    restore_clipboard_now();
    platform->clipboard()->keep_after_exit();
    platform->synthesizer()->restore_keyboard();
    return code;
}

}  // namespace talvoro
