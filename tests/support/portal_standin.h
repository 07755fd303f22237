#pragma once
// A private session bus (dbus-daemon with portal_bus.conf) with the portal stand-in
// (portal_standin.py) on it, and the calls that drive the stand-in. Test programs link Qt6::DBus.
#include "end_process.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <stdexcept>

namespace talvoro::test {

class PortalStandin {
public:
    // `options`: the stand-in's, such as {"--shortcuts-version", "1"}. Throws when the bus or the
    // stand-in does not come up.
    explicit PortalStandin(const QStringList& options = {})
    {
        const QString support = qEnvironmentVariable("TALVORO_TEST_SUPPORT");
        // Both end with the test program, also one that is killed (a test that timed out).
        const QStringList end_with_us{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--")};
        _bus.setProgram(QStringLiteral("setpriv"));
        _bus.setArguments(end_with_us + QStringList{QStringLiteral("dbus-daemon"),
                                                    QStringLiteral("--config-file=") + support + QStringLiteral("/portal_bus.conf"),
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        _bus.start();
        if (!_bus.waitForStarted(5000) || !_bus.waitForReadyRead(5000))
            throw std::runtime_error("dbus-daemon did not start");
        _address = QString::fromUtf8(_bus.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
        _portal.setProcessEnvironment(env);
        _portal.setProcessChannelMode(QProcess::ForwardedChannels);
        _portal.start(QStringLiteral("setpriv"),
                      end_with_us + QStringList{QStringLiteral("/usr/bin/python3"), support + QStringLiteral("/portal_standin.py")} +
                          options);
        _name = QStringLiteral("portal-standin-%1").arg(reinterpret_cast<quintptr>(this));
        QDBusConnection bus = QDBusConnection::connectToBus(_address, _name);
        for (int i = 0; i < 200 && !bus.interface()->isServiceRegistered(SERVICE).value(); ++i)
            QThread::msleep(25);
        if (!bus.interface()->isServiceRegistered(SERVICE).value())
            throw std::runtime_error("the portal stand-in did not come up");
    }
    ~PortalStandin()
    {
        QDBusConnection::disconnectFromBus(_name);
        for (QProcess* p : {&_portal, &_bus})
            end_process(*p);
    }
    PortalStandin(const PortalStandin&) = delete;
    PortalStandin& operator=(const PortalStandin&) = delete;

    QString address() const { return _address; }
    // Makes the stand-in's bus this process's session bus: before the process first uses one,
    // which it reads once.
    void be_the_session_bus() const { qputenv("DBUS_SESSION_BUS_ADDRESS", _address.toUtf8()); }

    // What the user answers the next question ("grant" or "refuse"); Reset also forgets every
    // session, token and key.
    void reset(const QString& answer = QStringLiteral("grant")) { call(QStringLiteral("Reset"), {answer}); }
    void set_answer(const QString& answer) { call(QStringLiteral("SetAnswer"), {answer}); }
    unsigned asks() { return call(QStringLiteral("Asks")).arguments().value(0).toUInt(); }
    // "0x68+ 0x68-": the keysyms sent, each pressed (+) or released (-).
    QString keysyms() { return call(QStringLiteral("Keysyms")).arguments().value(0).toString(); }
    // The desktop ends every session, as when the user revokes the permission.
    void close_sessions() { call(QStringLiteral("CloseSessions")); }
    // "dictation=CTRL+ALT+w history=CTRL+ALT+h": the shortcuts of the last binding.
    QString bound() { return call(QStringLiteral("Bound")).arguments().value(0).toString(); }
    // How long the user takes to answer each request from now on (Reset: 20 ms).
    void set_delay(unsigned ms) { call(QStringLiteral("SetDelay"), {ms}); }
    unsigned binds() { return call(QStringLiteral("Binds")).arguments().value(0).toUInt(); }
    // The interfaces' versions from now on; 0 leaves one out.
    void set_versions(unsigned shortcuts, unsigned remote_desktop)
    {
        call(QStringLiteral("SetVersions"), {shortcuts, remote_desktop});
    }
    unsigned configured() { return call(QStringLiteral("Configured")).arguments().value(0).toUInt(); }
    // Activated (down) or Deactivated for the shortcut; returns the number of sessions told.
    unsigned press(const QString& id, bool down)
    {
        return call(QStringLiteral("Press"), {id, down}).arguments().value(0).toUInt();
    }
    // The desktop ends the bound shortcut sessions (Session::Closed); returns how many.
    unsigned end_shortcut_sessions() { return call(QStringLiteral("EndShortcutSessions")).arguments().value(0).toUInt(); }
    // The desktop's trigger for the shortcut changes (ShortcutsChanged).
    unsigned rebind(const QString& id, const QString& trigger)
    {
        return call(QStringLiteral("Rebind"), {id, trigger}).arguments().value(0).toUInt();
    }

private:
    inline static const QString SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");

    QDBusMessage call(const QString& method, const QVariantList& args = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(SERVICE, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                        QStringLiteral("com.talvoro.PortalStandin"), method);
        m.setArguments(args);
        const QDBusMessage reply = QDBusConnection(_name).call(m, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw std::runtime_error("the portal stand-in refused " + method.toStdString() + ": " +
                                     reply.errorMessage().toStdString());
        return reply;
    }

    QProcess _bus;
    QProcess _portal;
    QString _address;
    QString _name;
};

}  // namespace talvoro::test
