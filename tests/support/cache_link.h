#pragma once
// Model files laid into a hub cache without downloading them, for the tests and benchmarks.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <stdexcept>

namespace talvoro::test {

// Links `source` into a hub cache's repository folder as its main revision's `filename`, as a
// finished download leaves it.
inline void link_into_cache(const QString& repo_dir, const QString& filename, const QString& source)
{
    const QString commit(40, QLatin1Char('0'));
    QDir().mkpath(repo_dir + "/snapshots/" + commit);
    QDir().mkpath(repo_dir + "/refs");
    QFile ref(repo_dir + "/refs/main");
    if (!ref.open(QIODevice::WriteOnly) || ref.write(commit.toLatin1()) != commit.size())
        throw std::runtime_error("cannot write " + repo_dir.toStdString());
    ref.close();
    if (!QFile::link(QFileInfo(source).absoluteFilePath(), repo_dir + "/snapshots/" + commit + "/" + filename))
        throw std::runtime_error("cannot place " + source.toStdString());
}

}  // namespace talvoro::test
