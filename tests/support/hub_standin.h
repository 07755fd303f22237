#pragma once
// A model hub on 127.0.0.1 for the download tests: the model API's file list, the resolve
// address with the hub's revision, checksum and size headers (HEAD and GET, Range requests
// answered with 206), optional redirects to a "file store" under another host name, and faults
// on demand: a transfer cut after N bytes, a stall, a lying size or checksum, an error status, a
// transfer held back until several clients have asked for the file. Every request is recorded.
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace talvoro::test {

struct HubFault {
    std::int64_t cut_after = -1;    // GET bodies end (connection closed) after this many bytes
    int cuts = 1;                   // how many transfers are cut
    std::int64_t stall_after = -1;  // GET bodies stop sending after this many bytes
    std::int64_t size_delta = 0;    // added to the announced size
    bool wrong_sha = false;         // announce a checksum of other bytes
    int status = 0;                 // answer every request for the file with this status
    bool ignore_range = false;      // answer Range requests with the whole file (200)
    int hold_for_requests = 0;      // GET bodies wait (20 s at most) until the file was asked this often
    std::int64_t hold_after = -1;   // GET bodies wait after this many bytes until release_holds()
};

class HubServer {
public:
    static constexpr const char* COMMIT = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
    static constexpr std::size_t CHUNK = 16 * 1024;

    using Fault = HubFault;

    struct Seen {
        std::string method;
        std::string path;
        std::string range;
        std::string authorization;
        std::string host;
    };

    HubServer()
    {
        _server.Get(R"(/api/models/([^/]+/[^/]+)/revision/main)",
                    [this](const httplib::Request& req, httplib::Response& res) { _list(req, res); });
        _server.Get(R"(/([^/]+/[^/]+)/resolve/main/(.+))",
                    [this](const httplib::Request& req, httplib::Response& res) { _resolve(req, res); });
        _server.Get(R"(/cdn/([^/]+/[^/]+)/(.+))",
                    [this](const httplib::Request& req, httplib::Response& res) { _content(req, res); });
        // The library gives up on a client that reads nothing for 5 s; on a busy machine a
        // program's download can stall that long without anything being wrong.
        _server.set_write_timeout(120, 0);
        _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0)
            throw std::runtime_error("the hub stand-in cannot listen on 127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() is a no-op before the loop runs: wait for it, or teardown could hang.
        while (!_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HubServer()
    {
        _stopping = true;
        _server.stop();
        _thread.join();
    }
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    int port() const { return _port; }

    // Large files are sent from the file store, reached as "localhost" (another host name than
    // the endpoint's), as the hub does with its LFS files.
    void redirect_large_files(bool on) { _redirect = on; }

    void serve(const std::string& repo, const std::string& filename, QByteArray bytes, Fault fault = {})
    {
        auto f = std::make_shared<File>();
        f->sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
        f->bytes = std::move(bytes);
        f->fault = fault;
        std::lock_guard lock(_mutex);
        _files[repo + "/" + filename] = std::move(f);
    }
    // Transfers held at their hold_after go on to the end, and later ones are not held.
    void release_holds() { _released = true; }
    void set_fault(const std::string& repo, const std::string& filename, Fault fault)
    {
        std::lock_guard lock(_mutex);
        _files.at(repo + "/" + filename)->fault = fault;
    }
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(_mutex);
        return _seen;
    }
    int count(const std::string& method, const std::string& path_part) const
    {
        int n = 0;
        for (const auto& s : seen())
            if (s.method == method && s.path.find(path_part) != std::string::npos)
                ++n;
        return n;
    }

    // Transfers of a file's content begun (GET requests answered with the bytes).
    int downloads() const
    {
        std::lock_guard lock(_mutex);
        return _downloads;
    }

private:
    struct File {
        QByteArray bytes;
        std::string sha256;
        Fault fault;
    };

    std::shared_ptr<File> _find(const httplib::Request& req, const std::string& repo, const std::string& name)
    {
        std::lock_guard lock(_mutex);
        _seen.push_back({req.method, req.path, req.get_header_value("Range"), req.get_header_value("Authorization"),
                         req.get_header_value("Host")});
        const auto it = _files.find(repo + "/" + name);
        return it == _files.end() ? nullptr : it->second;
    }

    void _list(const httplib::Request& req, httplib::Response& res)
    {
        const std::string repo = req.matches[1].str();
        std::string body = std::string("{\"id\":\"") + repo + "\",\"sha\":\"" + COMMIT + "\",\"siblings\":[";
        bool any = false;
        {
            std::lock_guard lock(_mutex);
            _seen.push_back({req.method, req.path, "", req.get_header_value("Authorization"), req.get_header_value("Host")});
            bool first = true;
            for (const auto& [key, file] : _files)
                if (key.rfind(repo + "/", 0) == 0) {
                    body += std::string(first ? "" : ",") + "{\"rfilename\":\"" + key.substr(repo.size() + 1) + "\"}";
                    first = false;
                    any = true;
                }
        }
        body += "]}";
        if (!any) {
            res.status = 404;
            res.set_content("{\"error\":\"Repository not found\"}", "application/json");
            return;
        }
        res.set_content(body, "application/json");
    }

    void _resolve(const httplib::Request& req, httplib::Response& res)
    {
        const std::string repo = req.matches[1].str(), name = req.matches[2].str();
        const auto f = _find(req, repo, name);
        if (!f || f->fault.status) {
            res.status = f ? f->fault.status : 404;
            res.set_header("X-Error-Code", "EntryNotFound");
            res.set_content("Entry not found", "text/plain");
            return;
        }
        res.set_header("X-Repo-Commit", COMMIT);
        const std::string sha = f->fault.wrong_sha ? std::string(64, 'e') : f->sha256;
        res.set_header("X-Linked-Etag", "\"" + sha + "\"");
        res.set_header("X-Linked-Size", std::to_string(f->bytes.size() + f->fault.size_delta));
        if (_redirect) {
            res.status = 302;
            res.set_header("Location", "http://localhost:" + std::to_string(_port) + "/cdn/" + repo + "/" + name);
            return;
        }
        res.set_header("ETag", "\"" + sha + "\"");
        _send(req, res, f);
    }

    void _content(const httplib::Request& req, httplib::Response& res)
    {
        const auto f = _find(req, req.matches[1].str(), req.matches[2].str());
        if (!f) {
            res.status = 404;
            return;
        }
        _send(req, res, f);
    }

    void _send(const httplib::Request& req, httplib::Response& res, const std::shared_ptr<File>& f)
    {
        // cpp-httplib answers Range requests itself (206, Content-Range, the provider called
        // from the range's start); a server that ignores ranges answers 200 with everything.
        const std::size_t from = 0;
        if (f->fault.ignore_range)
            res.status = 200;
        std::int64_t cut = -1;
        if (req.method == "GET") {
            std::lock_guard lock(_mutex);
            ++_downloads;
            if (f->fault.cut_after >= 0 && f->fault.cuts > 0) {
                cut = f->fault.cut_after;
                --f->fault.cuts;
            }
        }
        const std::int64_t stall = f->fault.stall_after;
        const int hold = f->fault.hold_for_requests;
        const std::int64_t held_at = f->fault.hold_after;
        const std::string wanted = req.path;
        const std::size_t length = static_cast<std::size_t>(f->bytes.size());
        res.set_content_provider(length, "application/octet-stream",
                                 [this, f, from, cut, stall, hold, held_at, wanted](std::size_t offset, std::size_t len,
                                                                                    httplib::DataSink& sink) {
                                     const auto pos = static_cast<std::int64_t>(from + offset);
                                     for (int waited = 0; offset == 0 && hold > 0 && waited < 2000 && !_stopping &&
                                                          _requests_for(wanted) < hold;
                                          ++waited)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                     if (held_at >= 0 && pos >= held_at) {
                                         while (!_released && !_stopping && sink.is_writable())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         if (!_released)
                                             return false;
                                     }
                                     if (cut >= 0 && pos >= cut)
                                         return false;  // drops the connection midway
                                     if (stall >= 0 && pos >= stall) {
                                         while (!_stopping && sink.is_writable())
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         return false;
                                     }
                                     std::size_t n = std::min(len, CHUNK);
                                     if (cut >= 0)
                                         n = std::min<std::size_t>(n, static_cast<std::size_t>(cut - pos));
                                     if (stall >= 0)
                                         n = std::min<std::size_t>(n, static_cast<std::size_t>(stall - pos));
                                     if (held_at >= 0 && pos < held_at && !_released)
                                         n = std::min<std::size_t>(n, static_cast<std::size_t>(held_at - pos));
                                     return sink.write(f->bytes.constData() + from + offset, n);
                                 });
    }

    int _requests_for(const std::string& path) const
    {
        std::lock_guard lock(_mutex);
        return static_cast<int>(std::count_if(_seen.begin(), _seen.end(), [&](const Seen& s) { return s.path == path; }));
    }

    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _released{false};
    std::atomic<bool> _redirect{false};
    mutable std::mutex _mutex;
    std::map<std::string, std::shared_ptr<File>> _files;
    std::vector<Seen> _seen;
    int _downloads = 0;
};

}  // namespace talvoro::test
