#include "file_checks.h"

#include "hub_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace talvoro::hub {
namespace {

constexpr const char* RECORD_FILE = "checked";

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// The file itself (a link followed) and the repository folder it lies in.
struct Place {
    QString file;
    QString repo;
    QString relative() const { return QDir(repo).relativeFilePath(file); }
};

std::optional<Place> place_of(const QString& path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty())
        return std::nullopt;
    for (QDir dir = QFileInfo(file).absoluteDir(); !dir.isRoot(); dir.cdUp())
        if (dir.dirName().startsWith(QLatin1String("models--")))
            return Place{file, dir.absolutePath()};
    return std::nullopt;
}

struct Entry {
    qint64 size = -1;
    qint64 mtime_ms = -1;
    QString sha256;
};
using Records = std::map<QString, Entry>;

// One line a file: its path in the repository folder, size, time and sum, tab-separated.
Records read_records(const QString& repo)
{
    Records out;
    QFile f(repo + QLatin1Char('/') + QLatin1String(RECORD_FILE));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() != 4 || !is_sha256(QString::fromLatin1(parts[3])))
            continue;
        bool size_ok = false, time_ok = false;
        Entry e{parts[1].toLongLong(&size_ok), parts[2].toLongLong(&time_ok), QString::fromLatin1(parts[3]).toLower()};
        if (size_ok && time_ok)
            out[QString::fromUtf8(parts[0])] = e;
    }
    return out;
}

// The record only saves work: one that cannot be written costs a hash next time, nothing more.
void write_records(const QString& repo, const Records& records)
{
    QByteArray text;
    for (const auto& [path, e] : records)
        text += path.toUtf8() + '\t' + QByteArray::number(e.size) + '\t' + QByteArray::number(e.mtime_ms) + '\t' +
                e.sha256.toLatin1() + '\n';
    QSaveFile f(repo + QLatin1Char('/') + QLatin1String(RECORD_FILE));
    if (f.open(QIODevice::WriteOnly) && f.write(text) == text.size())
        f.commit();
}

std::mutex& records_lock()
{
    static std::mutex m;
    return m;
}

Entry entry_now(const QString& file, const QString& sha256)
{
    const QFileInfo info(file);
    return {info.size(), info.lastModified().toMSecsSinceEpoch(), sha256.toLower()};
}

void remember(const Place& place, const QString& sha256)
{
    std::lock_guard lock(records_lock());
    Records records = read_records(place.repo);
    records[place.relative()] = entry_now(place.file, sha256);
    write_records(place.repo, records);
}

}  // namespace

QString check_cached_file(const QString& path, bool again)
{
    const std::optional<Place> place = place_of(path);
    if (!place)
        fail(QStringLiteral("'%1' is not a file of the model cache").arg(path));
    const QFileInfo info(place->file);
    const bool named_by_sum = is_sha256(info.fileName()) && info.absoluteDir().dirName() == QLatin1String("blobs");
    std::optional<Entry> recorded;
    {
        std::lock_guard lock(records_lock());
        const Records records = read_records(place->repo);
        if (const auto it = records.find(place->relative()); it != records.end())
            recorded = it->second;
    }
    const Entry now = entry_now(place->file, QString());
    const QString expected = named_by_sum ? info.fileName().toLower() : recorded ? recorded->sha256 : QString();
    if (!again && recorded && recorded->sha256 == expected && recorded->size == now.size && recorded->mtime_ms == now.mtime_ms)
        return {};
    if (!named_by_sum && recorded && recorded->size != now.size)
        return QStringLiteral("it holds %1 bytes, not the %2 it had when downloaded").arg(now.size).arg(recorded->size);
    const QString sum = file_sha256(place->file);
    if (!expected.isEmpty() && sum != expected)
        return named_by_sum ? QStringLiteral("its SHA-256 does not match its name")
                            : QStringLiteral("its SHA-256 is not the one it had when downloaded");
    remember(*place, sum);
    return {};
}

void record_sum(const QString& path, const QString& sha256)
{
    try {
        if (const std::optional<Place> place = place_of(path))
            remember(*place, sha256.isEmpty() ? file_sha256(place->file) : sha256);
    } catch (const std::exception&) {
    }
}

QString set_aside(const QString& path)
{
    const std::optional<Place> place = place_of(path);
    if (!place)
        fail(QStringLiteral("'%1' is not a file of the model cache").arg(path));
    const QString folder = place->repo + QStringLiteral("/damaged");
    const QString target = folder + QLatin1Char('/') + QFileInfo(place->file).fileName();
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("cannot create the folder '%1'").arg(folder));
    QFile::remove(target);
    if (!QFile::rename(place->file, target))
        fail(QStringLiteral("cannot move the damaged file '%1' aside").arg(place->file));
    // The snapshot's link would now dangle; without it the cache plainly lacks the file.
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    {
        std::lock_guard lock(records_lock());
        Records records = read_records(place->repo);
        records.erase(place->relative());
        write_records(place->repo, records);
    }
    return target;
}

QString set_aside_if_damaged(const QString& path, bool again, const QString& then)
{
    QString reason;
    try {
        reason = check_cached_file(path, again);
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    if (reason.isEmpty())
        return {};
    const QString file = QFileInfo(path).fileName();
    try {
        set_aside(path);
        return QStringLiteral("The model file '%1' is damaged (%2); it was moved aside and is %3 again.").arg(file, reason, then);
    } catch (const std::exception& e) {
        return QStringLiteral("The model file '%1' is damaged (%2), and cannot be moved aside: %3")
            .arg(file, reason, QString::fromUtf8(e.what()));
    }
}

}  // namespace talvoro::hub
