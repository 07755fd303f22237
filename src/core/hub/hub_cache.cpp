// The cache on disk, laid out as the hub's own tools lay it out (hub_client.h), and the names
// that may become paths in it.
#include "hub_cache.h"

#include "file_digest.h"
#include "hub_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace talvoro::hub {
namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

const QRegularExpression& name_part_re()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,95}$"));
    return re;
}

}  // namespace

// Names that are safe as a single path component of the cache.
bool is_safe_component(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    return re.match(text).hasMatch() && !text.contains(QLatin1String(".."));
}

QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString env_value(const char* name)
{
    return qEnvironmentVariable(name).trimmed();
}

QString cache_or_default(const std::optional<QString>& cache)
{
    return (cache && !cache->isEmpty()) ? *cache : default_cache();
}

std::optional<QString> read_ref(const QString& repo_dir)
{
    QFile f(repo_dir + QStringLiteral("/refs/main"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString commit = QString::fromUtf8(f.readAll()).trimmed();
    if (!is_safe_component(commit))
        return std::nullopt;
    return commit;
}

void write_ref(const QString& repo_dir, const QString& commit)
{
    QDir().mkpath(repo_dir + QStringLiteral("/refs"));
    const QString path = repo_dir + QStringLiteral("/refs/main");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(commit.toUtf8()) != commit.toUtf8().size())
        fail(QStringLiteral("cannot write '%1': %2").arg(path, f.errorString()));
}

// A blob's file name: the ETag when it is safe as a file name, else a digest of it.
QString blob_name(const QString& etag)
{
    return is_safe_component(etag) ? etag : sha256_hex(etag.toUtf8());
}

bool is_sha256(const QString& etag)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return re.match(etag).hasMatch();
}

// A path as the file system library takes it, from its UTF-16 form: UTF-8 bytes on Linux, wide
// characters on Windows, where a narrow name would pass through the ANSI code page.
fs::path native_path(const QString& path)
{
    return fs::path(path.toStdU16String());
}

void link_pointer(const QString& blob, const QString& pointer)
{
    const fs::path target = native_path(blob);
    const fs::path link = native_path(pointer);
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(fs::relative(target, link.parent_path(), ec), link, ec);
    if (!ec)
        return;
    // Where links cannot be made, the blob itself moves into the snapshot: a copy would take
    // the disk twice over. A copy is left only where even the move fails.
    ec.clear();
    fs::rename(target, link, ec);
    if (!ec)
        return;
    ec.clear();
    fs::copy_file(target, link, fs::copy_options::overwrite_existing, ec);
    if (ec)
        fail(QStringLiteral("cannot place '%1' in the model cache: %2").arg(pointer, QString::fromStdString(ec.message())));
}

bool holds_moved_blob(const QString& pointer, std::optional<std::int64_t> size)
{
    const QFileInfo info(pointer);
    return !info.isSymLink() && info.isFile() && (!size || info.size() == *size);
}

bool take_back_moved_blob(const QString& blob, const QString& repo_dir, const QString& filename, const QString& etag)
{
    if (!is_sha256(etag))
        return false;
    const QDir snapshots(repo_dir + QStringLiteral("/snapshots"));
    for (const QString& commit : snapshots.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString candidate = snapshots.filePath(commit + QLatin1Char('/') + filename);
        if (!holds_moved_blob(candidate, std::nullopt))
            continue;
        try {
            if (file_sha256(candidate).compare(etag, Qt::CaseInsensitive) != 0)
                continue;
        } catch (const std::exception&) {
            continue;  // unreadable: not the blob
        }
        std::error_code ec;
        fs::rename(native_path(candidate), native_path(blob), ec);
        if (!ec)
            return true;
    }
    return false;
}

std::mutex& blob_mutex(const QString& blob)
{
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<std::mutex>> mutexes;
    std::lock_guard lock(guard);
    auto& m = mutexes[blob];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

BlobLock::BlobLock(const QString& blob) : _in_process(blob_mutex(blob))
{
    _file = std::make_unique<QLockFile>(blob + QStringLiteral(".lock"));
    // A download takes minutes: only a lock whose process is gone counts as stale, never an old one.
    _file->setStaleLockTime(0);
    if (!_file->lock())
        fail(QStringLiteral("cannot lock '%1' in the model cache (error %2)").arg(blob).arg(static_cast<int>(_file->error())));
}

BlobLock::~BlobLock()
{
    _file->unlock();
}

QString file_sha256(const QString& path)
{
    return file_sha256_hex(path);
}

QString default_cache()
{
    const QString hub_cache = env_value("HF_HUB_CACHE");
    if (!hub_cache.isEmpty())
        return hub_cache;
    const QString home = env_value("HF_HOME");
    if (!home.isEmpty())
        return QDir(home).filePath(QStringLiteral("hub"));
    return QDir::home().filePath(QStringLiteral(".cache/huggingface/hub"));
}

bool is_repo_id(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    for (const QString& p : parts)
        if (!name_part_re().match(p).hasMatch() || p.contains(QLatin1String("..")) || p.contains(QLatin1String("--")) ||
            p.endsWith(QLatin1Char('.')))
            return false;
    return true;
}

void check_repo_id(const QString& repo_id)
{
    if (!is_repo_id(repo_id))
        fail(QStringLiteral("'%1' is not a model name or a hub repository id (owner/name)").arg(repo_id));
}

void check_filename(const QString& filename)
{
    bool ok = !filename.isEmpty() && !filename.contains(QLatin1Char('\\')) && !filename.startsWith(QLatin1Char('/')) &&
              !filename.contains(QLatin1Char(':'));
    if (ok)
        for (const QString& part : filename.split(QLatin1Char('/')))
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
                std::any_of(part.begin(), part.end(), [](QChar c) { return c.unicode() < 0x20; }))
                ok = false;
    if (!ok)
        fail(QStringLiteral("'%1' is not a valid file name in a hub repository").arg(filename));
}

QString repo_folder(const QString& repo_id, const QString& cache)
{
    check_repo_id(repo_id);
    QString folder = QStringLiteral("models--") + repo_id;
    folder.replace(QLatin1Char('/'), QLatin1String("--"));
    return QDir(cache).filePath(folder);
}

std::optional<QString> try_cached_file(const QString& repo_id, const QString& filename,
                                       const std::optional<QString>& cache)
{
    try {
        check_filename(filename);
        const QString dir = repo_folder(repo_id, cache_or_default(cache));
        const auto commit = read_ref(dir);
        if (!commit)
            return std::nullopt;
        const QString path = QStringLiteral("%1/snapshots/%2/%3").arg(dir, *commit, filename);
        const QFileInfo info(path);  // follows the link to the blob
        if (info.exists() && info.isFile())
            return info.absoluteFilePath();
    } catch (...) {
    }
    return std::nullopt;
}

std::vector<QString> cached_files(const QString& repo_id, const std::optional<QString>& cache)
{
    std::vector<QString> files;
    try {
        const QString dir = repo_folder(repo_id, cache_or_default(cache));
        const auto commit = read_ref(dir);
        if (!commit)
            return files;
        const fs::path root = native_path(dir + QStringLiteral("/snapshots/") + *commit);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (fs::is_regular_file(it->path(), ec))  // follows links; a dangling one is skipped
                files.push_back(QString::fromStdU16String(it->path().lexically_relative(root).generic_u16string()));
    } catch (...) {
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace talvoro::hub
