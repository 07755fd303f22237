#pragma once
// A model hub stand-in on 127.0.0.1 for the enhancer's downloads: it answers the hub's resolve
// address for the files it was given, with the revision, checksum and size headers the hub sends,
// in small chunks so that byte progress is visible, and 404 for everything else.
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace talvoro::test {

class HubStandIn {
public:
    static constexpr const char* COMMIT = "0123456789abcdef0123456789abcdef01234567";
    static constexpr std::size_t CHUNK = 64 * 1024;

    HubStandIn()
    {
        _server.Get(R"(/(.+)/resolve/main/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            _answer(req, res);
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0)
            throw std::runtime_error("the hub stand-in cannot listen on 127.0.0.1");
        // The socket listens from the bind on, so requests wait in its backlog until the loop runs.
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    ~HubStandIn()
    {
        _server.stop();
        _thread.join();
    }
    HubStandIn(const HubStandIn&) = delete;
    HubStandIn& operator=(const HubStandIn&) = delete;

    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

    void serve(const QString& repo, const QString& filename, QByteArray bytes)
    {
        auto file = std::make_shared<File>();
        file->sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
        file->bytes = std::move(bytes);
        std::lock_guard lock(_mutex);
        _files[(repo + "/" + filename).toStdString()] = std::move(file);
    }

    int downloads() const
    {
        std::lock_guard lock(_mutex);
        return _downloads;
    }

private:
    struct File {
        QByteArray bytes;
        std::string sha256;
    };

    void _answer(const httplib::Request& req, httplib::Response& res)
    {
        std::shared_ptr<File> file;
        {
            std::lock_guard lock(_mutex);
            const auto it = _files.find(req.matches[1].str() + "/" + req.matches[2].str());
            if (it != _files.end())
                file = it->second;
            if (file && req.method == "GET")
                ++_downloads;
        }
        if (!file) {
            res.status = 404;
            res.set_header("X-Error-Code", "EntryNotFound");
            res.set_content("Entry not found", "text/plain");
            return;
        }
        res.set_header("X-Repo-Commit", COMMIT);
        res.set_header("ETag", "\"" + file->sha256 + "\"");
        res.set_header("X-Linked-Etag", "\"" + file->sha256 + "\"");
        res.set_header("X-Linked-Size", std::to_string(file->bytes.size()));
        res.set_content_provider(static_cast<std::size_t>(file->bytes.size()), "application/octet-stream",
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t n = std::min(length, CHUNK);
                                     return sink.write(file->bytes.constData() + offset, n);
                                 });
    }

    httplib::Server _server;
    int _port = 0;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::map<std::string, std::shared_ptr<File>> _files;
    int _downloads = 0;
};

}  // namespace talvoro::test
