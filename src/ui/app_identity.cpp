#include "app_identity.h"

#include "icons.h"
#include "talvoro.h"

#include <QApplication>

namespace talvoro {

void set_application_identity()
{
    QApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    // No display name: the window system would append it to every title, and the titles carry
    // the program's name already ("Talvoro Settings" would show as "Talvoro Settings — Talvoro").
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(make_icon(QStringLiteral("idle")));
}

}  // namespace talvoro
