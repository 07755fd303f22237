#include "atomic_file.h"

#include <QSaveFile>
#include <stdexcept>

namespace talvoro {

void write_file_atomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Without this, QSaveFile would write in place when it cannot create the temporary file.
    file.setDirectWriteFallback(false);
    auto fail = [&](const QString& step) {
        throw std::runtime_error(
            QStringLiteral("%1 '%2': %3").arg(step, path, file.errorString()).toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot open"));
    if (file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write"));
    if (!file.commit())
        fail(QStringLiteral("cannot replace"));
}

}  // namespace talvoro
