#include "single_instance.h"

#include "console.h"
#include "private_channel.h"
#include "process_end.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

namespace talvoro {
namespace {

const QByteArray SHOW_REQUEST = "show\n";
const QByteArray SHOWN_REPLY = "shown\n";
const QByteArray QUIT_REQUEST = "quit\n";
const QByteArray QUITTING_REPLY = "quitting\n";
const QByteArray DONE_REPLY = "done\n";
constexpr int REPLY_MS = 3000;
const QString LOCK_NAME = QStringLiteral("talvoro.lock");

// Qt writes the machine's name as Windows gives it in COMPUTERNAME (in capitals) on Windows and
// the host name elsewhere; names of machines do not tell case apart.
bool is_this_machine(const QString& host)
{
    return host.isEmpty() || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0 ||
           host.compare(qEnvironmentVariable("COMPUTERNAME"), Qt::CaseInsensitive) == 0;
}

bool names_this_process(const QLockFile& lock)
{
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid() && is_this_machine(host);
}

// Sends one request line to the copy that serves `address` and reads its one-line answer; true
// when the answer is `reply`. Only a server of this user is believed.
bool ask_running_copy(const QString& address, const QByteArray& request, const QByteArray& reply)
{
    QLocalSocket socket;
    socket.connectToServer(address);
    if (!socket.waitForConnected(REPLY_MS))
        return false;
    if (!peer_is_this_user(socket.socketDescriptor(), true)) {
        socket.abort();
        return false;  // not the running copy: another user's program holds the name
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(REPLY_MS))
        return false;
    QByteArray answer;
    const QDeadlineTimer deadline(REPLY_MS);
    while (!answer.contains('\n') && !deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState) {
        if (socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            answer += socket.readAll();
    }
    answer += socket.readAll();
    return answer == reply;
}

}  // namespace

QString SingleInstance::server_name(const QString& settings_dir)
{
    // A fixed-length name that is fine as a socket file and as a pipe name alike; the folder
    // (per user) is what tells copies apart.
    const QString folder = QFileInfo(settings_dir).canonicalFilePath();
    const QByteArray digest =
        QCryptographicHash::hash((folder.isEmpty() ? settings_dir : folder).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("talvoro-%1").arg(QString::fromLatin1(digest.toHex().left(32)));
}

QString SingleInstance::channel_address(const QString& settings_dir, QString* why)
{
    const QString folder = private_channel_folder(why);
    if (folder.isEmpty())
        return why->isEmpty() ? server_name(settings_dir) : QString();
    return QDir(folder).filePath(server_name(settings_dir));
}

SingleInstance::SingleInstance(const QString& settings_dir, int wait_ms)
    : _name(channel_address(settings_dir, &_why_no_channel)),
      _lock(std::make_unique<QLockFile>(QDir(settings_dir).filePath(LOCK_NAME)))
{
    // Held for the life of the program: only a lock whose process has gone is stale.
    _lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(wait_ms);
    bool took_over_own_pid = false;
    for (;;) {
        if (_lock->tryLock(0)) {
            _role = Role::First;
            return;
        }
        // A lock that names this very process was left by a copy that died, and this process
        // has been given that copy's id again (ids are reused: after a restart, and under Wine
        // in every new session). Qt takes a lock whose process runs for a live one, so it would
        // keep every later start from running; no copy holds it.
        if (!took_over_own_pid && _lock->error() == QLockFile::LockFailedError && names_this_process(*_lock)) {
            took_over_own_pid = true;
            _lock->removeStaleLockFile();
            continue;
        }
        if (_lock->error() != QLockFile::LockFailedError) {
            // The folder refuses the lock file: better one copy too many than none at all.
            console_line("startup", QStringLiteral("cannot create the lock file in %1; not checking for another copy")
                                        .arg(settings_dir));
            _role = Role::First;
            return;
        }
        if (_name.isEmpty()) {
            console_line("startup", QStringLiteral("cannot reach the running copy: %1").arg(_why_no_channel));
            return;
        }
        if (ask_running_copy(_name, SHOW_REQUEST, SHOWN_REPLY)) {
            _reached = true;
            return;
        }
        if (deadline.hasExpired())
            return;
        QThread::msleep(100);
    }
}

SingleInstance::~SingleInstance()
{
    release();
    delete _server;
}

bool SingleInstance::ask_to_quit(const QString& settings_dir, int wait_ms)
{
    const QDeadlineTimer deadline(wait_ms);
    QLockFile lock(QDir(settings_dir).filePath(LOCK_NAME));
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;  // no copy runs (one that died leaves a lock that is taken over)
    if (names_this_process(lock))
        return true;  // left by a dead copy whose process id this process has been given
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0 || !is_this_machine(host))
        return false;
    QString why;
    const QString address = channel_address(settings_dir, &why);
    if (address.isEmpty()) {
        console_line("quit", QStringLiteral("cannot reach the running copy: %1").arg(why));
        return false;
    }
    // The copy may still be starting: it listens only once its windows are made.
    while (!ask_running_copy(address, QUIT_REQUEST, QUITTING_REPLY)) {
        if (wait_for_process_end(pid, 0))
            return true;  // it ended meanwhile
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return wait_for_process_end(pid, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
}

bool SingleInstance::send_command(const QString& settings_dir, const QByteArray& command, QString* why)
{
    QString no_channel;
    const QString address = channel_address(settings_dir, &no_channel);
    if (address.isEmpty()) {
        *why = QStringLiteral("cannot reach the running copy: %1").arg(no_channel);
        return false;
    }
    if (!ask_running_copy(address, command + '\n', DONE_REPLY)) {
        *why = QStringLiteral("Talvoro is not running (or did not answer)");
        return false;
    }
    return true;
}

bool SingleInstance::listen(std::function<void()> show, std::function<void()> quit,
                            std::function<bool(const QByteArray&)> command)
{
    if (_role != Role::First)
        return false;
    if (_name.isEmpty()) {
        console_line("startup", QStringLiteral("later starts cannot reach this copy: %1").arg(_why_no_channel));
        return false;
    }
    delete _server;
    _server = new QLocalServer;
    // Only this user's processes may connect.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_name)) {
        // A socket file left by a copy that died: we hold the lock, so no copy serves it.
        QLocalServer::removeServer(_name);
        if (!_server->listen(_name)) {
            console_line("startup", QStringLiteral("cannot open the socket that later starts reach: %1")
                                        .arg(_server->errorString()));
            return false;
        }
    }
    QObject::connect(_server, &QLocalServer::newConnection, _server,
                     [server = _server, show = std::move(show), quit = std::move(quit), command = std::move(command)] {
        while (QLocalSocket* client = server->nextPendingConnection()) {
            if (!peer_is_this_user(client->socketDescriptor(), false)) {
                client->abort();  // another user's program: it may not show our window
                client->deleteLater();
                continue;
            }
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [server, client, show, quit, command] {
                if (!client->canReadLine()) {
                    if (client->bytesAvailable() > 64)
                        client->abort();  // not one of ours
                    return;
                }
                const QByteArray request = client->readLine();
                if (request == SHOW_REQUEST) {
                    show();
                    client->write(SHOWN_REPLY);
                    client->flush();
                } else if (request == QUIT_REQUEST) {
                    client->write(QUITTING_REPLY);
                    client->flush();
                    // after this handler: the quit ends the event loop
                    QMetaObject::invokeMethod(server, quit, Qt::QueuedConnection);
                } else if (command && command(request.chopped(1))) {
                    client->write(DONE_REPLY);
                    client->flush();
                }
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

void SingleInstance::remove_socket_file() const
{
    if (_role == Role::First && _server && !_name.isEmpty())
        QLocalServer::removeServer(_name);
}

void SingleInstance::release()
{
    if (_server)
        _server->close();  // removes the socket file
    if (_role == Role::First && _lock)
        _lock->unlock();
}

}  // namespace talvoro
