#include "app_identity.h"

#include "app_version.h"
#include "icons.h"
#include "talvoro.h"

#include <QApplication>

namespace talvoro {

void set_application_identity()
{
    QApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    QApplication::setApplicationVersion(QString::fromLatin1(APP_VERSION));
    // Ties the windows and notifications to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_ID));
    // No display name: the window system would append it to every title, and the titles carry
    // the program's name already ("Talvoro Settings" would show as "Talvoro Settings — Talvoro").
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(make_icon(QStringLiteral("idle")));
}

}  // namespace talvoro
