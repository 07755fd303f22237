// Qt's portable SHA-256 (about 0.27 GB/s where OpenSSL reaches 1.9 GB/s): the Windows build has no
// OpenSSL, and the system's CNG hashing is not wired up yet.
#include "file_digest.h"

#include <QCryptographicHash>
#include <QFile>
#include <stdexcept>

namespace talvoro {

QString file_sha256_hex(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read '%1': %2").arg(path, f.errorString()).toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        throw std::runtime_error(QStringLiteral("cannot read '%1'").arg(path).toStdString());
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace talvoro
