#pragma once
// The desktop portal's request pattern: a method returns the path of a Request object at once,
// and the answer comes later as that object's Response signal. The path is known before the call
// (the caller's bus name and a handle_token of our own), so the signal is listened for first and
// cannot be missed.
#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace talvoro::portal {

inline const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");

struct PortalAnswer {
    enum class Code { Granted, Refused, Failed };
    Code code = Code::Failed;
    QVariantMap results;
    QString error;  // for a failure: what went wrong, for the console
    bool granted() const { return code == Code::Granted; }
};

// Calls `method` of `interface` on the portal with `args`, whose last element is the options
// map (the handle_token is added to it), and waits up to `timeout_ms` for the Response. The
// event loop of the calling thread runs meanwhile. Response 1 (the user cancelled) and 2 (ended
// otherwise) are Refused; a call the bus rejects or an answer that never comes are Failed.
PortalAnswer request(const QDBusConnection& bus, const QString& interface, const QString& method, QVariantList args,
                     int timeout_ms);

// A token for a handle or a session, unique in this process ("talvoro_3").
QString new_token();

// The interface's version property, or 0 when no portal offers the interface.
unsigned interface_version(const QDBusConnection& bus, const QString& interface);

}  // namespace talvoro::portal
