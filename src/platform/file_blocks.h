#pragma once
// Shared by the backends' file digests: a file read in blocks of 1 MiB, each handed to `take`.
#include <QFile>
#include <QString>
#include <functional>
#include <stdexcept>
#include <vector>

namespace talvoro {

inline void read_file_blocks(const QString& path, const std::function<void(const char*, qint64)>& take)
{
    QFile f(path);
    auto cannot_read = [&] {
        throw std::runtime_error(QStringLiteral("cannot read '%1': %2").arg(path, f.errorString()).toStdString());
    };
    if (!f.open(QIODevice::ReadOnly))
        cannot_read();
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = f.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (n < 0)
            cannot_read();
        if (n == 0)
            return;
        take(buffer.data(), n);
    }
}

}  // namespace talvoro
