/*
 * Only changes letter case for display; aliases are not resolved and parts keep their order.
 */
#include "display_combo.h"

#include <QStringList>

namespace talvoro {

QString display_combo(const QString& combo)
{
    QStringList parts = combo.split(QLatin1Char('+'));
    for (QString& part : parts) {
        // "ctrl++" yields two empty parts, which rejoin as "Ctrl++".
        if (!part.isEmpty())
            part = part.left(1).toUpper() + part.mid(1).toLower();
    }
    return parts.join(QLatin1Char('+'));
}

}  // namespace talvoro
