// One file's bytes from the hub into the cache's partial file: resumed by Range where the server
// allows it, begun anew where it does not, and never more bytes than announced.
#include "hub_transfer.h"

#include "hub_http.h"

#include <QFile>
#include <QFileInfo>
#include <curl/curl.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace talvoro::hub {
namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

struct Sink {
    QFile* file = nullptr;
    HttpRequest* request = nullptr;
    std::int64_t offset = 0;  // bytes already on disk when the request was made
    bool checked = false;
    bool restart = false;     // the server sent the whole file instead of the asked-for rest
    std::optional<std::int64_t> size;  // the announced size: more bytes than that are refused
    std::int64_t received = 0;
    bool oversized = false;   // the server sent more than `size`; nothing beyond it was written
    std::shared_ptr<ProgressTracker> tracker;
    std::string failure;
};

size_t file_body_cb(char* data, size_t size, size_t count, void* user) noexcept
{
    const size_t n = size * count;
    auto* s = static_cast<Sink*>(user);
    try {
        if (!s->checked) {
            s->checked = true;
            long status = 0;
            curl_easy_getinfo(s->request->handle(), CURLINFO_RESPONSE_CODE, &status);
            if (s->offset > 0) {
                const std::string range = s->request->header_value("content-range");
                const std::string expected = "bytes " + std::to_string(s->offset) + "-";
                if (status != 206 || range.rfind(expected, 0) != 0) {
                    s->restart = true;
                    return 0;
                }
            }
        }
        if (s->size && s->offset + s->received + static_cast<std::int64_t>(n) > *s->size) {
            s->oversized = true;
            return 0;
        }
        if (s->file->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
            s->failure = "the disk refused the data (is it full?)";
            return 0;
        }
        s->received += static_cast<std::int64_t>(n);
        if (s->tracker)
            s->tracker->update(static_cast<std::int64_t>(n));
    } catch (const std::exception& e) {
        s->failure = e.what();
        return 0;
    } catch (...) {
        s->failure = "unknown failure";
        return 0;
    }
    return n;
}

}  // namespace

void transfer(const FileMeta& meta, const QString& partial, const QString& repo_id, const QString& filename,
              const TrackerFactory& trackers)
{
    const long timeout = timeout_seconds("HF_HUB_DOWNLOAD_TIMEOUT");
    std::int64_t have = QFileInfo(partial).exists() ? QFileInfo(partial).size() : 0;
    if (meta.size && have > *meta.size) {
        QFile::remove(partial);  // longer than the file can be: not a prefix of it
        have = 0;
    }

    TrackerOptions o;
    o.unit = QStringLiteral("B");
    o.total = meta.size;
    o.initial = have;
    o.desc = filename;
    const std::shared_ptr<ProgressTracker> tracker = trackers ? trackers(o) : std::make_shared<ProgressTracker>(o);
    if (meta.size && have == *meta.size) {
        tracker->close();
        return;
    }

    // A second attempt only when the server could not resume and the file has to begin anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // QFile opens by the native (UTF-16 on Windows) name, so any user folder works.
        QFile part(partial);
        if (!part.open(QIODevice::WriteOnly | (have > 0 ? QIODevice::Append : QIODevice::Truncate)))
            fail(QStringLiteral("cannot write '%1' in the model cache").arg(partial));
        QFile* file = &part;
        HttpRequest req(meta.url, timeout, bearer_for(meta.url));
        Sink sink;
        sink.file = file;
        sink.request = &req;
        sink.offset = have;
        sink.size = meta.size;
        sink.tracker = tracker;
        curl_easy_setopt(req.handle(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(req.handle(), CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
        curl_easy_setopt(req.handle(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(req.handle(), CURLOPT_WRITEFUNCTION, file_body_cb);
        curl_easy_setopt(req.handle(), CURLOPT_WRITEDATA, &sink);
        if (have > 0)
            req.header("Range: bytes=" + std::to_string(have) + "-");
        const CURLcode rc = req.perform();
        const int close_rc = part.flush() ? 0 : -1;
        part.close();
        if (sink.restart) {
            QFile::remove(partial);
            have = 0;
            tracker->reset(0);
            continue;
        }
        tracker->close();
        if (sink.oversized) {
            QFile::remove(partial);  // not the announced file: nothing of it is worth resuming
            fail(QStringLiteral("download of '%1' is corrupt: expected %2 bytes, the server sent more")
                     .arg(filename)
                     .arg(*meta.size));
        }
        if (!sink.failure.empty())
            fail(QStringLiteral("download of '%1' failed: %2").arg(filename, QString::fromStdString(sink.failure)));
        if (rc == CURLE_HTTP_RETURNED_ERROR) {
            if (req.response.status == 416)
                QFile::remove(partial);  // the range lies beyond the file: begin anew next time
            fail_status(req.response.status, repo_id, filename);
        }
        if (rc != CURLE_OK) {
            if (rc == CURLE_OPERATION_TIMEDOUT)
                fail(QStringLiteral("download of '%1' stalled (no data for %2 s); try again to resume it")
                         .arg(filename)
                         .arg(timeout));
            fail(QStringLiteral("download of '%1' was interrupted (%2); try again to resume it")
                     .arg(filename, req.error_text(rc)));
        }
        if (close_rc != 0)
            fail(QStringLiteral("cannot write '%1' in the model cache").arg(partial));
        return;
    }
    fail(QStringLiteral("download of '%1' failed: the server does not resume transfers").arg(filename));
}

}  // namespace talvoro::hub
