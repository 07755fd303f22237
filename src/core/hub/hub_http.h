#pragma once
// One HTTP transfer over libcurl for the hub client: headers of the last response collected
// with lower-case names, a stall watch (no byte for the timeout ends the transfer as timed out),
// http and https only, no content encoding, and a bearer token when the caller gives one.
#include <QString>
#include <curl/curl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace talvoro::hub {

struct HttpResponse {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names, of the last response
};

class HttpRequest {
public:
    HttpRequest(const QString& url, long timeout_seconds, const std::optional<QString>& bearer_token);
    HttpRequest(const HttpRequest&) = delete;  // curl holds pointers into it
    HttpRequest& operator=(const HttpRequest&) = delete;

    CURL* handle() { return _curl.get(); }
    void header(const std::string& line);
    // Runs the transfer; returns curl's code (a stall as CURLE_OPERATION_TIMEDOUT). The status
    // is in `response`.
    CURLcode perform();
    bool stalled() const { return _watch.stalled; }
    QString error_text(CURLcode rc) const;
    std::string header_value(const std::string& name) const;

    HttpResponse response;

    struct StallWatch {
        curl_off_t timeout_us = 0;
        curl_off_t last_bytes = -1;
        curl_off_t last_change_us = 0;
        bool stalled = false;
    };

private:
    struct CurlDeleter {
        void operator()(CURL* c) const { curl_easy_cleanup(c); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    };

    StallWatch _watch;
    std::unique_ptr<CURL, CurlDeleter> _curl;
    std::unique_ptr<curl_slist, SlistDeleter> _headers;
    char _error[CURL_ERROR_SIZE] = {};
};

// The write callback that appends the body to a std::string (CURLOPT_WRITEDATA).
size_t string_body_cb(char* data, size_t size, size_t count, void* user) noexcept;

// Same scheme, host and port.
bool same_origin(const QString& url, const QString& base);

}  // namespace talvoro::hub
