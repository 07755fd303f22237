// The hub client against a server that answers anything at all. The functions that read the
// hub's answers (status lines, headers, redirects, the file list's JSON, ranges, sizes and
// checksums) are internal to the client, so they are reached through its public operations,
// over real HTTP on 127.0.0.1: a server of our own sends the input's pieces verbatim as the
// answers, one piece per connection, in order.
//
// Input: the first byte chooses the operation (list the files, fetch one file, fetch by
// pattern); the rest is split at "@@NEXT@@" into the raw answers. Every connection the client
// opens, to any host and through any redirect, ends at our server: it is the proxy of every
// scheme too.
//
// Promises: no crash; every failure is a std::runtime_error with a message; a file the client
// returns exists, lies in the cache, is never a partial download, and when the server announced
// a SHA-256 as its checksum, it has that SHA-256.
#include "fuzz_support.h"
#include "hub_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace talvoro;
using namespace talvoro::fuzz;

namespace {

constexpr char SEPARATOR[] = "@@NEXT@@";

class RawServer {
public:
    RawServer()
    {
        _listen = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(_listen, 64) != 0 ||
            getsockname(_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            broken("the raw server cannot listen on 127.0.0.1");
        _port = ntohs(addr.sin_port);
        std::thread([this] { _serve(); }).detach();
    }

    int port() const { return _port; }

    void set_answers(std::vector<QByteArray> answers)
    {
        std::lock_guard lock(_mutex);
        _answers = std::move(answers);
        _next = 0;
    }

private:
    void _serve()
    {
        for (;;) {
            const int fd = accept(_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            QByteArray answer;
            bool any;
            {
                std::lock_guard lock(_mutex);
                any = _next < _answers.size();
                if (any)
                    answer = _answers[_next++];
            }
            // The answer is chosen in the order of connection; each is served on its own thread,
            // so a connection the client keeps open holds up no other.
            std::thread([fd, any, answer] {
                _read_request(fd);
                if (any)
                    _write_all(fd, answer);
                // Half-close, then let the client finish before the socket goes: closing with
                // unread request bytes would reset the connection and lose the answer.
                shutdown(fd, SHUT_WR);
                _drain(fd, 2000);
                close(fd);
            }).detach();
        }
    }

    static void _read_request(int fd)
    {
        QByteArray got;
        char buf[4096];
        while (!got.contains("\r\n\r\n")) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) <= 0)
                return;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            got.append(buf, n);
        }
    }

    static void _write_all(int fd, const QByteArray& bytes)
    {
        qsizetype off = 0;
        while (off < bytes.size()) {
            const ssize_t n = send(fd, bytes.constData() + off, static_cast<size_t>(bytes.size() - off), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += n;
        }
    }

    static void _drain(int fd, int timeout_ms)
    {
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0 || recv(fd, buf, sizeof buf, 0) <= 0)
                return;
        }
    }

    int _listen = -1;
    int _port = 0;
    std::mutex _mutex;
    std::vector<QByteArray> _answers;
    std::size_t _next = 0;
};

RawServer* server = nullptr;

// `answers` is what the server sent: a blob named after a SHA-256 that the server announced
// must hold bytes with that SHA-256 (other blobs are named by a digest of their ETag, which is
// not a checksum of the content).
void check_returned_file(const QString& path, const QString& cache, const QByteArray& answers)
{
    const QFileInfo info(path);
    if (!info.isFile())
        broken("the client returned a file that is not there", path.toUtf8());
    const QString real = info.canonicalFilePath();
    if (!real.startsWith(QDir(cache).canonicalPath() + QLatin1Char('/')))
        broken("the client returned a file outside the cache", real.toUtf8());
    if (real.endsWith(QLatin1String(".incomplete")))
        broken("the client returned a partial download", real.toUtf8());
    const QString blob = QFileInfo(real).fileName();
    static const QRegularExpression sha(QStringLiteral("^[0-9a-f]{64}$"), QRegularExpression::CaseInsensitiveOption);
    if (sha.match(blob).hasMatch() && answers.toLower().contains(blob.toLower().toLatin1())) {
        QFile f(real);
        if (!f.open(QIODevice::ReadOnly))
            broken("cannot read the returned file");
        const QString got = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
        if (got.compare(blob, Qt::CaseInsensitive) != 0)
            broken("the client returned a file whose SHA-256 is not the hub's checksum", real.toUtf8());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    server = new RawServer;
    const QByteArray base = QByteArray("http://127.0.0.1:") + QByteArray::number(server->port());
    qputenv("HF_ENDPOINT", base);
    for (const char* proxy : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        qputenv(proxy, base);
    for (const char* name : {"no_proxy", "NO_PROXY", "HF_TOKEN", "HF_HUB_OFFLINE", "HF_HOME"})
        qunsetenv(name);
    qputenv("HF_HUB_ETAG_TIMEOUT", "1");
    qputenv("HF_HUB_DOWNLOAD_TIMEOUT", "1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const int operation = data[0] % 3;
    const QByteArray rest = bytes_of(data + 1, size - 1);
    std::vector<QByteArray> answers;
    for (qsizetype from = 0;;) {
        const qsizetype at = rest.indexOf(SEPARATOR, from);
        answers.push_back(rest.mid(from, at < 0 ? -1 : at - from));
        if (at < 0)
            break;
        from = at + static_cast<qsizetype>(sizeof SEPARATOR - 1);
    }
    server->set_answers(std::move(answers));

    QTemporaryDir cache_dir(QDir(scratch_dir()).filePath(QStringLiteral("cache-XXXXXX")));
    const QString cache = cache_dir.path();
    qputenv("HF_HUB_CACHE", cache.toUtf8());
    const QString repo = QStringLiteral("owner/model");
    // TALVORO_FUZZ_VERBOSE=1 tells how each input ended, for triage.
    static const bool verbose = qEnvironmentVariableIsSet("TALVORO_FUZZ_VERBOSE");
    try {
        if (operation == 0) {
            const std::vector<QString> files = hub::list_repo_files(repo);
            for (const QString& f : files)
                if (f.isEmpty())
                    broken("the file list holds an empty name");
            if (verbose)
                std::fprintf(stderr, "  listed %zu files\n", files.size());
        } else if (operation == 1) {
            const QString path = hub::download_file(repo, QStringLiteral("model.bin"), cache);
            check_returned_file(path, cache, rest);
            if (verbose)
                std::fprintf(stderr, "  fetched %s\n", qPrintable(path));
        } else {
            const QString snapshot = hub::snapshot_download(repo, {QStringLiteral("*.bin")}, cache);
            const std::vector<QString> files = hub::cached_files(repo, cache);
            for (const QString& f : files)
                check_returned_file(QDir(snapshot).filePath(f), cache, rest);
            if (verbose)
                std::fprintf(stderr, "  fetched %zu files into %s\n", files.size(), qPrintable(snapshot));
        }
    } catch (const std::runtime_error& e) {
        if (verbose)
            std::fprintf(stderr, "  failed: %s\n", e.what());
        if (!*e.what())
            broken("a failure without a message");
    } catch (const std::exception& e) {
        broken("a failure that is not a std::runtime_error", e.what());
    }
    return 0;
}
