#include "atomic_file.h"

#include <QDateTime>
#include <QFile>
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

QString keep_unreadable(const QString& path)
{
    const QString base =
        QStringLiteral("%1.unreadable-%2").arg(path, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString reason;
    for (int n = 1; n <= 1000; ++n) {
        const QString target = n == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(n);
        if (QFile::exists(target))
            continue;
        // QFile::rename never replaces an existing file, so a copy made meanwhile is safe too.
        QFile file(path);
        if (file.rename(target))
            return target;
        reason = file.errorString();
        if (!QFile::exists(target))
            break;  // not a name taken at the last moment: the move itself failed
    }
    throw std::runtime_error(
        QStringLiteral("cannot move the unreadable '%1' aside: %2").arg(path, reason).toStdString());
}

}  // namespace talvoro
