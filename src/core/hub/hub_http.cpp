/*
 * Wraps one libcurl easy handle per request and turns curl's C callbacks into plain data. The
 * constructor sets the options, header() adds request lines and perform() runs the transfer;
 * meanwhile curl calls header_cb to fill `response` and stall_watch to time the gaps between
 * bytes. The body goes wherever the caller points curl through handle(), for instance to
 * string_body_cb. curl keeps raw pointers to `response`, `_watch` and `_error`, so the object must
 * not move while the handle lives.
 */
#include "hub_http.h"

#include <QUrl>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

namespace talvoro::hub {
namespace {

void global_init()
{
    // curl's global setup has to precede the first easy handle and is not thread-safe in every
    // libcurl, so concurrent first requests wait here for a single run.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

size_t header_cb(char* data, size_t size, size_t count, void* user) noexcept
{
    const size_t n = size * count;
    try {
        auto* r = static_cast<HttpResponse*>(user);
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            r->headers.clear();  // a new response after a redirect or a 100 Continue
            return n;
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            const auto start = value.find_first_not_of(" \t");
            value = start == std::string::npos ? std::string() : value.substr(start);
            // The line `ETag: "x1"` is stored under etag with its quotes kept; a repeated header
            // keeps its last value.
            r->headers[lower(line.substr(0, colon))] = value;
        }
    } catch (...) {
        // An exception must not unwind through curl's C frames. A count other than n makes curl
        // end the transfer with a write error.
        return 0;
    }
    return n;
}

curl_off_t monotonic_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int stall_watch(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept
{
    auto* w = static_cast<HttpRequest::StallWatch*>(user);
    const curl_off_t now = monotonic_us();
    // last_bytes starts at -1, so the first call differs even at 0 bytes and starts the clock. Any
    // change counts, not just growth, because the counters may drop when a redirect begins a new
    // response.
    if (dlnow + ulnow != w->last_bytes) {
        w->last_bytes = dlnow + ulnow;
        w->last_change_us = now;
        return 0;
    }
    if (now - w->last_change_us > w->timeout_us) {
        w->stalled = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

}  // namespace

HttpRequest::HttpRequest(const QString& url, long timeout_seconds, const std::optional<QString>& bearer_token)
{
    global_init();
    _curl.reset(curl_easy_init());
    if (!_curl)
        throw std::runtime_error("cannot start a network transfer");
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(_curl.get(), CURLOPT_URL, u.constData());
    curl_easy_setopt(_curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(_curl.get(), CURLOPT_CONNECTTIMEOUT, timeout_seconds);
    // No byte for the timeout: the transfer has stalled. (curl's own low-speed check averages
    // over several seconds, so it would notice much later.)
    _watch.timeout_us = static_cast<curl_off_t>(timeout_seconds) * 1000000;
    curl_easy_setopt(_curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(_curl.get(), CURLOPT_XFERINFOFUNCTION, stall_watch);
    curl_easy_setopt(_curl.get(), CURLOPT_XFERINFODATA, &_watch);
    curl_easy_setopt(_curl.get(), CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(_curl.get(), CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(_curl.get(), CURLOPT_ERRORBUFFER, _error);
    curl_easy_setopt(_curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(_curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(_curl.get(), CURLOPT_USERAGENT, "talvoro-hub-client/1");
    header("Accept-Encoding: identity");
    // curl drops this header itself on a redirect to another host.
    if (bearer_token)
        header(("Authorization: Bearer " + *bearer_token).toUtf8().toStdString());
}

void HttpRequest::header(const std::string& line)
{
    curl_slist* l = curl_slist_append(_headers.get(), line.c_str());
    if (!l)
        throw std::runtime_error("out of memory");
    // The append succeeded, so `l` is the head of the same list, now longer. Without release(),
    // reset() would free the nodes just extended. On failure above, the old list stays owned and
    // intact.
    _headers.release();
    _headers.reset(l);
}

CURLcode HttpRequest::perform()
{
    // Handed over only now because the first append changes the head from null, and curl stores
    // just the pointer.
    curl_easy_setopt(_curl.get(), CURLOPT_HTTPHEADER, _headers.get());
    _error[0] = '\0';
    CURLcode rc = curl_easy_perform(_curl.get());
    curl_easy_getinfo(_curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    if (rc == CURLE_ABORTED_BY_CALLBACK && _watch.stalled)
        rc = CURLE_OPERATION_TIMEDOUT;
    return rc;
}

QString HttpRequest::error_text(CURLcode rc) const
{
    return QString::fromUtf8(_error[0] ? _error : curl_easy_strerror(rc));
}

std::string HttpRequest::header_value(const std::string& name) const
{
    // The lookup is exact, so `name` must be lower case. A missing header and an empty one both
    // give an empty string.
    const auto it = response.headers.find(name);
    return it == response.headers.end() ? std::string() : it->second;
}

size_t string_body_cb(char* data, size_t size, size_t count, void* user) noexcept
{
    const size_t n = size * count;
    try {
        static_cast<std::string*>(user)->append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

bool same_origin(const QString& url, const QString& base)
{
    const QUrl a(url), b(base);
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

}  // namespace talvoro::hub
