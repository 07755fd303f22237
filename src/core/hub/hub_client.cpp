#include "hub_client.h"

#include "file_checks.h"
#include "hub_cache.h"
#include "hub_http.h"
#include "hub_transfer.h"
#include "json_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace talvoro::hub {
namespace {

constexpr std::size_t MAX_ERROR_BODY = 4096;

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

std::optional<QString> token()
{
    const QString t = env_value("HF_TOKEN");
    if (t.isEmpty())
        return std::nullopt;
    // A token with line breaks would inject headers; it is refused without being shown.
    for (const QChar c : t)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            fail(QStringLiteral("HF_TOKEN is not a valid token (it contains control characters)"));
    return t;
}

// A failure to reach the hub at all (as opposed to an answer that refuses): a cached copy
// may stand in.
struct Unreachable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_transport(CURLcode rc, const QString& detail, long timeout)
{
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw Unreachable(QStringLiteral("the model hub at %1 stopped answering (no data for %2 s)")
                              .arg(endpoint())
                              .arg(timeout)
                              .toStdString());
    throw Unreachable(QStringLiteral("cannot reach the model hub at %1 (%2); check the internet connection")
                          .arg(endpoint(), detail)
                          .toStdString());
}

QString encoded_path(const QString& filename)
{
    QStringList parts;
    for (const QString& part : filename.split(QLatin1Char('/')))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

QString resolve_url(const QString& repo_id, const QString& filename)
{
    return QStringLiteral("%1/%2/resolve/main/%3").arg(endpoint(), repo_id, encoded_path(filename));
}

QString strip_etag(std::string etag)
{
    if (etag.rfind("W/", 0) == 0)
        etag = etag.substr(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return QString::fromStdString(etag);
}

// A size header is a plain decimal count: anything else ("12abc", "-1", too many digits) is
// refused rather than half-read.
std::int64_t parse_size(const std::string& text, const QString& filename)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        fail(QStringLiteral("the model hub sent an unreadable size for '%1'").arg(filename));
    return value;
}

FileMeta file_metadata(const QString& repo_id, const QString& filename)
{
    const long timeout = timeout_seconds("HF_HUB_ETAG_TIMEOUT");
    QString url = resolve_url(repo_id, filename);
    for (int hop = 0; hop <= MAX_REDIRECTS; ++hop) {
        HttpRequest req(url, timeout, bearer_for(url));
        curl_easy_setopt(req.handle(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt(req.handle(), CURLOPT_FOLLOWLOCATION, 0L);
        const CURLcode rc = req.perform();
        if (rc != CURLE_OK)
            fail_transport(rc, req.error_text(rc), timeout);
        const long status = req.response.status;
        const std::string location = req.header_value("location");
        if (status >= 300 && status < 400 && !location.empty()) {
            const QUrl next = QUrl(url).resolved(QUrl(QString::fromStdString(location)));
            // A redirect within the hub (a renamed repository) is followed for metadata; one to
            // another host (the file store) is where the bytes are.
            if (same_origin(next.toString(), endpoint())) {
                url = next.toString();
                continue;
            }
            FileMeta meta;
            meta.url = next.toString();
            meta.commit = QString::fromStdString(req.header_value("x-repo-commit"));
            std::string etag = req.header_value("x-linked-etag");
            meta.etag = strip_etag(etag.empty() ? req.header_value("etag") : etag);
            const std::string size = req.header_value("x-linked-size");
            if (!size.empty())
                meta.size = parse_size(size, filename);
            return meta;
        }
        if (status >= 400 || status < 200)
            fail_status(status, repo_id, filename);
        FileMeta meta;
        meta.url = url;
        meta.commit = QString::fromStdString(req.header_value("x-repo-commit"));
        std::string etag = req.header_value("x-linked-etag");
        meta.etag = strip_etag(etag.empty() ? req.header_value("etag") : etag);
        std::string size = req.header_value("x-linked-size");
        if (size.empty())
            size = req.header_value("content-length");
        if (!size.empty())
            meta.size = parse_size(size, filename);
        return meta;
    }
    fail(QStringLiteral("too many redirects for '%1' of '%2'").arg(filename, repo_id));
}

}  // namespace

// ---- shared with the transfer ----------------------------------------------------------------

long timeout_seconds(const char* name)
{
    bool ok = false;
    const double value = env_value(name).toDouble(&ok);
    return (ok && value > 0) ? std::max(1L, static_cast<long>(value)) : 10L;
}

// The token goes to the hub only; curl itself drops the header on a redirect to another host.
std::optional<QString> bearer_for(const QString& url)
{
    return same_origin(url, endpoint()) ? token() : std::nullopt;
}

[[noreturn]] void fail_status(long status, const QString& repo_id, const QString& filename)
{
    const QString what = filename.isEmpty() ? QStringLiteral("the hub repository '%1'").arg(repo_id)
                                            : QStringLiteral("'%1' of the hub repository '%2'").arg(filename, repo_id);
    if (status == 401 || status == 403)
        fail(QStringLiteral("the model hub refused access to %1 (HTTP %2); it may be private or gated: set HF_TOKEN")
                 .arg(what)
                 .arg(status));
    if (status == 404)
        fail(QStringLiteral("%1 was not found (HTTP 404)").arg(what));
    fail(QStringLiteral("the model hub answered HTTP %1 for %2").arg(status).arg(what));
}

// ---- environment ----------------------------------------------------------------------------

QString endpoint()
{
    QString e = env_value("HF_ENDPOINT");
    if (e.isEmpty())
        e = QStringLiteral("https://huggingface.co");
    while (e.endsWith(QLatin1Char('/')))
        e.chop(1);
    return e;
}

bool offline()
{
    const QString v = env_value("HF_HUB_OFFLINE").toLower();
    return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on");
}

// ---- operations -----------------------------------------------------------------------------

std::vector<QString> list_repo_files(const QString& repo_id)
{
    check_repo_id(repo_id);
    if (offline())
        fail(QStringLiteral("cannot list the hub repository '%1': downloads are disabled (HF_HUB_OFFLINE is set)")
                 .arg(repo_id));
    const long timeout = timeout_seconds("HF_HUB_ETAG_TIMEOUT");
    const QString url = QStringLiteral("%1/api/models/%2/revision/main").arg(endpoint(), repo_id);
    HttpRequest req(url, timeout, bearer_for(url));
    std::string body;
    curl_easy_setopt(req.handle(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(req.handle(), CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
    curl_easy_setopt(req.handle(), CURLOPT_WRITEFUNCTION, string_body_cb);
    curl_easy_setopt(req.handle(), CURLOPT_WRITEDATA, &body);
    const CURLcode rc = req.perform();
    if (rc != CURLE_OK)
        fail_transport(rc, req.error_text(rc), timeout);
    if (req.response.status >= 400)
        fail_status(req.response.status, repo_id, {});
    const Json info = Json::parse(body, nullptr, false);
    if (info.is_discarded() || !info.is_object() || !info.contains("siblings") || !info["siblings"].is_array())
        fail(QStringLiteral("the model hub sent an unreadable file list for '%1'").arg(repo_id));
    std::vector<QString> files;
    for (const Json& s : info["siblings"])
        if (s.is_object() && s.contains("rfilename") && s["rfilename"].is_string())
            files.push_back(QString::fromStdString(s["rfilename"].get<std::string>()));
    std::sort(files.begin(), files.end());
    return files;
}

QString download_file(const QString& repo_id, const QString& filename, const std::optional<QString>& cache,
                      const TrackerFactory& trackers)
{
    check_repo_id(repo_id);
    check_filename(filename);
    const QString cache_dir = cache_or_default(cache);
    const QString dir = repo_folder(repo_id, cache_dir);
    if (offline()) {
        if (const auto path = try_cached_file(repo_id, filename, cache_dir))
            return *path;
        fail(QStringLiteral("'%1' of '%2' is not in the local model cache, and downloads are disabled "
                            "(HF_HUB_OFFLINE is set)")
                 .arg(filename, repo_id));
    }

    FileMeta meta;
    try {
        meta = file_metadata(repo_id, filename);
    } catch (const Unreachable&) {
        // Without the network a verified copy is as good as a new one.
        if (const auto path = try_cached_file(repo_id, filename, cache_dir))
            return *path;
        throw;
    }
    if (!is_safe_component(meta.commit))
        fail(QStringLiteral("the model hub did not name the revision of '%1'").arg(repo_id));
    if (meta.etag.isEmpty())
        fail(QStringLiteral("the model hub sent no checksum for '%1'").arg(filename));

    const QString blob = QStringLiteral("%1/blobs/%2").arg(dir, blob_name(meta.etag));
    const QString pointer = QStringLiteral("%1/snapshots/%2/%3").arg(dir, meta.commit, filename);
    if (!QDir().mkpath(dir + QStringLiteral("/blobs")))
        fail(QStringLiteral("cannot create the model cache folder '%1'").arg(dir));
    const BlobLock lock(blob);
    // Where links cannot be made, the snapshot holds the blob itself, and blobs/ has nothing.
    if (!QFileInfo(blob).exists() && holds_moved_blob(pointer, meta.size)) {
        write_ref(dir, meta.commit);
        return QFileInfo(pointer).absoluteFilePath();
    }
    QString placed_sum;  // of a file fetched now, recorded for the checks before later uses
    if (!QFileInfo(blob).isFile() && !take_back_moved_blob(blob, dir, filename, meta.etag)) {
        const QString partial = blob + QStringLiteral(".incomplete");
        transfer(meta, partial, repo_id, filename, trackers);
        const std::int64_t got = QFileInfo(partial).size();
        if (meta.size && got != *meta.size) {
            QFile::remove(partial);
            fail(QStringLiteral("download of '%1' is corrupt: expected %2 bytes, received %3")
                     .arg(filename)
                     .arg(*meta.size)
                     .arg(got));
        }
        placed_sum = file_sha256(partial);
        if (is_sha256(meta.etag) && placed_sum.compare(meta.etag, Qt::CaseInsensitive) != 0) {
            QFile::remove(partial);
            fail(QStringLiteral("download of '%1' is corrupt: its SHA-256 does not match the hub's checksum")
                     .arg(filename));
        }
        QFile::remove(blob);
        if (!QFile::rename(partial, blob))
            fail(QStringLiteral("cannot move '%1' into the model cache").arg(filename));
    }
    link_pointer(blob, pointer);
    if (!placed_sum.isEmpty())
        record_sum(pointer, placed_sum);
    write_ref(dir, meta.commit);
    return QFileInfo(pointer).absoluteFilePath();
}

bool matches_pattern(const QString& path, const QString& pattern)
{
    // fnmatch-style: "*" crosses "/" too, as the hub's tools match repository paths.
    QString re;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('*'))
            re += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            re += QLatin1Char('.');
        else if (c == QLatin1Char('[')) {
            const qsizetype close = pattern.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                re += QLatin1String("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            if (set.startsWith(QLatin1Char('!')))
                set[0] = QLatin1Char('^');
            re += QLatin1Char('[') + set.replace(QLatin1Char('\\'), QLatin1String("\\\\")) + QLatin1Char(']');
            i = close;
        } else {
            re += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression(QStringLiteral("\\A(?:%1)\\z").arg(re), QRegularExpression::DotMatchesEverythingOption)
        .match(path)
        .hasMatch();
}

QString snapshot_download(const QString& repo_id, const std::vector<QString>& allow_patterns,
                          const std::optional<QString>& cache, const TrackerFactory& trackers)
{
    check_repo_id(repo_id);
    const QString cache_dir = cache_or_default(cache);
    const bool literal = std::none_of(allow_patterns.begin(), allow_patterns.end(), [](const QString& p) {
        return p.contains(QLatin1Char('*')) || p.contains(QLatin1Char('?')) || p.contains(QLatin1Char('['));
    });
    auto select = [&](const std::vector<QString>& files) {
        std::vector<QString> chosen;
        for (const QString& f : files)
            if (std::any_of(allow_patterns.begin(), allow_patterns.end(),
                            [&](const QString& p) { return matches_pattern(f, p); }))
                chosen.push_back(f);
        return chosen;
    };

    std::vector<QString> files;
    if (literal) {
        files = allow_patterns;
    } else if (offline()) {
        files = select(cached_files(repo_id, cache_dir));
        if (files.empty())
            fail(QStringLiteral("'%1' is not in the local model cache, and downloads are disabled (HF_HUB_OFFLINE is set)")
                     .arg(repo_id));
    } else {
        try {
            files = select(list_repo_files(repo_id));
        } catch (const Unreachable&) {
            files = select(cached_files(repo_id, cache_dir));
            if (files.empty())
                throw;
        }
    }
    for (const QString& f : files)
        check_filename(f);

    TrackerOptions counter_options;
    counter_options.total = static_cast<std::int64_t>(files.size());
    counter_options.desc = QStringLiteral("Fetching %1 files").arg(files.size());
    const auto counter = trackers ? trackers(counter_options) : std::make_shared<ProgressTracker>(counter_options);
    for (const QString& f : files) {
        download_file(repo_id, f, cache_dir, trackers);
        counter->update(1);
    }
    counter->close();
    const auto commit = read_ref(repo_folder(repo_id, cache_dir));
    return QStringLiteral("%1/snapshots/%2").arg(repo_folder(repo_id, cache_dir), commit.value_or(QString()));
}

}  // namespace talvoro::hub
