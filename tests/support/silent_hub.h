#pragma once
// A "model hub" on 127.0.0.1 that accepts connections (the system does, into its backlog) and
// never answers, as a hub behind a broken proxy does; it can tell whether anyone connected.
#include <QString>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace talvoro::test {

class SilentHub {
public:
    SilentHub()
    {
        _fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(_fd, 16) != 0 ||
            getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        _port = ntohs(a.sin_port);
        fcntl(_fd, F_SETFL, O_NONBLOCK);
    }
    ~SilentHub() { close(_fd); }
    SilentHub(const SilentHub&) = delete;
    SilentHub& operator=(const SilentHub&) = delete;

    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    // Whether a connection is waiting that was never answered.
    bool anyone_connected()
    {
        const int c = accept(_fd, nullptr, nullptr);
        if (c < 0)
            return false;
        close(c);
        return true;
    }

private:
    int _fd = -1;
    int _port = 0;
};

}  // namespace talvoro::test
