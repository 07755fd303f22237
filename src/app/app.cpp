#include "app.h"

#include "config.h"
#include "controller.h"
#include "icons.h"
#include "parts.h"
#include "talvoro.h"
#include "tray.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <memory>

namespace talvoro {

int app_main(int argc, char** argv)
{
    // Owned for the life of the process: nothing here is released before the process ends,
    // so workers that still run at exit never reach a destroyed object.
    auto* app = new QApplication(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    QApplication::setApplicationDisplayName(QString::fromLatin1(APP_NAME));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(make_icon(QStringLiteral("idle")));

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QString::fromLatin1(APP_NAME),
                              QStringLiteral("No system tray is available on this system."));
        return 1;
    }

    auto* config = new Config();
    auto* controller = new Controller(*config, make_controller_parts(*config));

    // Attachment point A: overlay, home window, history window, then the tray, which refers
    // to both windows.
    auto* tray = new TrayApp(*app, *config, *controller, nullptr, nullptr);

    controller->preload_model();

    // Attachment point B: the greeting.
    if (truthy(config->get("first_run_done")))
        tray->show_greeting();

    return QApplication::exec();
}

}  // namespace talvoro
