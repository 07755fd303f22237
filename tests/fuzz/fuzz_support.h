#pragma once
// Shared pieces of the fuzz targets: turning bytes into text, a private scratch folder, and the
// way a broken promise ends the run (abort, so that libFuzzer keeps the input as a crasher and
// the replay test fails on it).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace talvoro::fuzz {

[[noreturn]] inline void broken(const char* what, const QByteArray& detail = {})
{
    std::fprintf(stderr, "BROKEN PROMISE: %s\n%s\n", what, detail.constData());
    std::fflush(stderr);
    std::abort();
}

inline QByteArray bytes_of(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// UTF-16 code units (little-endian pairs) reach lone surrogates and every code point; UTF-8
// is what real files and replies hold.
inline QString text_of(const QByteArray& bytes, bool utf16)
{
    if (!utf16)
        return QString::fromUtf8(bytes);
    QString s;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        s += QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return s;
}

inline QByteArray hex(const QString& s)
{
    return s.toUtf8().toHex(' ');
}

// A folder of the process's own for files the targets write; removed at exit. In memory where
// the system offers it: every save syncs its file to the disk, which would slow fuzzing down.
inline const QString& scratch_dir()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/talvoro-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/talvoro-fuzz-XXXXXX"));
    static const QString path = dir.isValid() ? dir.path() : QString();
    if (path.isEmpty())
        broken("cannot create a scratch folder");
    return path;
}

inline void write_input(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        broken("cannot write the input file");
}

inline QByteArray read_saved(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        broken("cannot read back the saved file");
    return f.readAll();
}

}  // namespace talvoro::fuzz
