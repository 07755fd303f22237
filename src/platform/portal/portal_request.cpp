#include "portal_request.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <atomic>

namespace talvoro::portal {
namespace {

const QString REQUEST_INTERFACE = QStringLiteral("org.freedesktop.portal.Request");

// Receives one Response and ends the wait.
class ResponseListener : public QObject {
    Q_OBJECT
public:
    explicit ResponseListener(QEventLoop& loop) : _loop(loop) {}
    bool answered = false;
    unsigned code = 2;
    QVariantMap results;

public slots:
    void on_response(uint response, const QVariantMap& values)
    {
        answered = true;
        code = response;
        results = values;
        _loop.quit();
    }

private:
    QEventLoop& _loop;
};

// "/org/freedesktop/portal/desktop/request/1_42/talvoro_3" for the caller ":1.42".
QString request_path(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0).replace(QLatin1Char('.'), QLatin1Char('_'));
    return PORTAL_PATH + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool listen(QDBusConnection bus, const QString& path, ResponseListener& listener)
{
    return bus.connect(QString(), path, REQUEST_INTERFACE, QStringLiteral("Response"), &listener,
                       SLOT(on_response(uint, QVariantMap)));
}

void stop_listening(QDBusConnection bus, const QString& path, ResponseListener& listener)
{
    bus.disconnect(QString(), path, REQUEST_INTERFACE, QStringLiteral("Response"), &listener,
                   SLOT(on_response(uint, QVariantMap)));
}

}  // namespace

QString new_token()
{
    static std::atomic<int> next{0};
    return QStringLiteral("talvoro_%1").arg(++next);
}

PortalAnswer request(const QDBusConnection& bus_in, const QString& interface, const QString& method, QVariantList args,
                     int timeout_ms)
{
    QDBusConnection bus = bus_in;
    PortalAnswer answer;
    if (!bus.isConnected()) {
        answer.error = QStringLiteral("no session bus");
        return answer;
    }
    const QString token = new_token();
    QVariantMap options = args.isEmpty() ? QVariantMap{} : args.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    args.append(options);

    QEventLoop loop;
    ResponseListener listener(loop);
    QString path = request_path(bus, token);
    if (!listen(bus, path, listener)) {
        answer.error = QStringLiteral("cannot listen for the portal's answer");
        return answer;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, interface, method);
    call.setArguments(args);
    const QDBusReply<QDBusObjectPath> handle = bus.call(call, QDBus::Block, timeout_ms);
    if (!handle.isValid()) {
        stop_listening(bus, path, listener);
        answer.error = handle.error().message();
        return answer;
    }
    // A portal older than the handle_token convention makes a path of its own.
    if (handle.value().path() != path && !listener.answered) {
        stop_listening(bus, path, listener);
        path = handle.value().path();
        listen(bus, path, listener);
    }
    if (!listener.answered) {
        QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    stop_listening(bus, path, listener);
    if (!listener.answered) {
        answer.error = QStringLiteral("the portal did not answer %1 in time").arg(method);
        return answer;
    }
    answer.code = listener.code == 0 ? PortalAnswer::Code::Granted : PortalAnswer::Code::Refused;
    answer.results = listener.results;
    return answer;
}

unsigned interface_version(const QDBusConnection& bus, const QString& interface)
{
    QDBusMessage get = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get.setArguments({interface, QStringLiteral("version")});
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, 3000);
    if (!reply.isValid())
        return 0;
    bool ok = false;
    const unsigned version = reply.value().variant().toUInt(&ok);
    return ok ? version : 0;
}

}  // namespace talvoro::portal

#include "portal_request.moc"
