#pragma once
// Damage to a file of the model cache, as a failing disk or a stray write leaves it.
#include "test_support.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace talvoro::test {

inline void set_file_time(const QString& path, const QDateTime& time)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
}

// Rewrites the file in place with a tenth of its bytes changed (same size), or cut by a third;
// with `keep_time` its modification time is put back as it was, else moved 5 s on.
inline void damage_file(const QString& path, bool cut, bool keep_time)
{
    const QDateTime was = QFileInfo(path).lastModified();
    QByteArray bytes = read_file(path);
    if (cut)
        bytes.chop(bytes.size() / 3);
    else
        for (qsizetype i = 0; i < bytes.size(); i += 10)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    write_file(path, bytes);
    set_file_time(path, keep_time ? was : was.addSecs(5));
}

}  // namespace talvoro::test
