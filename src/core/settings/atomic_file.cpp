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
    // commit() alone does not notice a buffered write that failed when it was flushed (a full
    // disk): it would rename the truncated file over the good one. Flush first and check.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();
        throw std::runtime_error(QStringLiteral("cannot write '%1': %2").arg(path, reason).toStdString());
    }
    if (!file.commit())
        fail(QStringLiteral("cannot replace"));
}

}  // namespace talvoro
