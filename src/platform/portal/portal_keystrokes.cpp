#include "portal_keystrokes.h"

#include "desktop_keystrokes.h"

#include "atomic_file.h"
#include "config.h"
#include "console.h"
#include "portal_request.h"
#include "x11/keysym_map.h"
#include "x11/utf8.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <mutex>
#include <stdexcept>

namespace talvoro::portal {
namespace {

const QString REMOTE_DESKTOP = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr unsigned KEYBOARD_DEVICE = 1;
constexpr unsigned PERSIST_UNTIL_REVOKED = 2;
// Long enough for a person to read the desktop's question and answer it.
constexpr int ASK_TIMEOUT_MS = 120000;
constexpr int CALL_TIMEOUT_MS = 5000;
constexpr int KEYSYM_RETURN = 0xff0d;
constexpr int KEYSYM_TAB = 0xff09;

// The session handle comes as an object path, or as a string from portals that wrote it so.
QString path_of(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

class PortalKeystrokes : public KeystrokeSynthesizer {
public:
    explicit PortalKeystrokes(QString token_file) : _token_file(std::move(token_file)) {}

    void press_key(int vk) override { _send(_keysym_of_vk(vk), true); }
    void release_key(int vk) override { _send(_keysym_of_vk(vk), false); }

    void type_text(const std::string& utf8) override
    {
        for (char32_t cp : x11::decode_utf8(utf8)) {
            if (cp == U'\r')
                continue;  // a Windows line break is one Return
            const int keysym = cp == U'\n'   ? KEYSYM_RETURN
                               : cp == U'\t' ? KEYSYM_TAB
                                             : static_cast<int>(x11::keysym_for_code_point(cp));
            _send(keysym, true);
            _send(keysym, false);
        }
    }

    // The portal tells nothing of the focused window.
    PasteChord paste_chord() override { return PasteChord::CtrlV; }

private:
    static int _keysym_of_vk(int vk)
    {
        const std::optional<x11::KeySymbol> keysym = x11::keysym_for_vk(vk);
        if (!keysym)
            throw std::runtime_error("no key symbol for virtual key " + std::to_string(vk));
        return static_cast<int>(*keysym);
    }

    void _send(int keysym, bool down)
    {
        std::lock_guard lock(_lock);
        _open_locked();
        QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, REMOTE_DESKTOP,
                                                           QStringLiteral("NotifyKeyboardKeysym"));
        call.setArguments({QVariant::fromValue(QDBusObjectPath(_session)), QVariantMap{}, keysym, down ? 1u : 0u});
        const QDBusMessage reply = _bus.call(call, QDBus::Block, CALL_TIMEOUT_MS);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // The desktop ended the session (the user revoked it, the portal restarted): the
            // keys go nowhere from now on, and the user is not asked again in this run.
            _session.clear();
            _refused = QStringLiteral("the desktop closed the keyboard session (%1)").arg(reply.errorMessage());
            console_line("keys", _refused);
            throw std::runtime_error(_refused.toStdString());
        }
    }

    // Asks the desktop once; a refusal is kept for the rest of the run.
    void _open_locked()
    {
        if (!_session.isEmpty())
            return;
        if (!_refused.isEmpty())
            throw std::runtime_error(_refused.toStdString());
        try {
            _session = _start_session();
        } catch (const std::runtime_error& e) {
            _refused = QString::fromUtf8(e.what());
            console_line("keys", QStringLiteral("no keyboard through the desktop portal: %1").arg(_refused));
            throw;
        }
    }

    QString _start_session()
    {
        const auto step = [this](const QString& method, QVariantList args, int timeout_ms) {
            const PortalAnswer answer = request(_bus, REMOTE_DESKTOP, method, std::move(args), timeout_ms);
            if (answer.code == PortalAnswer::Code::Refused)
                throw std::runtime_error(QStringLiteral("the desktop refused %1").arg(method).toStdString());
            if (!answer.granted())
                throw std::runtime_error(answer.error.toStdString());
            return answer.results;
        };
        const QVariantMap created =
            step(QStringLiteral("CreateSession"), {QVariantMap{{QStringLiteral("session_handle_token"), new_token()}}},
                 CALL_TIMEOUT_MS);
        const QString session = path_of(created.value(QStringLiteral("session_handle")));
        if (session.isEmpty())
            throw std::runtime_error("the portal gave no session");
        const QVariant session_arg = QVariant::fromValue(QDBusObjectPath(session));
        QVariantMap devices{{QStringLiteral("types"), KEYBOARD_DEVICE},
                            {QStringLiteral("persist_mode"), PERSIST_UNTIL_REVOKED}};
        const QString token = _read_token();
        if (!token.isEmpty())
            devices.insert(QStringLiteral("restore_token"), token);
        step(QStringLiteral("SelectDevices"), {session_arg, devices}, CALL_TIMEOUT_MS);
        const QVariantMap started = step(QStringLiteral("Start"), {session_arg, QString(), QVariantMap{}}, ASK_TIMEOUT_MS);
        if (!(started.value(QStringLiteral("devices")).toUInt() & KEYBOARD_DEVICE))
            throw std::runtime_error("the desktop gave no keyboard");
        // A token is good for one restore: the new one replaces it.
        const QString next = started.value(QStringLiteral("restore_token")).toString();
        if (!next.isEmpty() && next != token)
            _write_token(next);
        return session;
    }

    QString _read_token() const
    {
        QFile file(_token_file);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }

    void _write_token(const QString& token) const
    {
        try {
            write_file_atomically(_token_file, token.toUtf8());
        } catch (const std::runtime_error& e) {
            // The keys work for this run; the desktop asks again at the next start.
            console_line("keys", QString::fromUtf8(e.what()));
        }
    }

    const QString _token_file;
    QDBusConnection _bus = QDBusConnection::sessionBus();
    std::mutex _lock;  // guards the session: keys come from several threads
    QString _session;
    QString _refused;  // why there are no keys; empty while they may still be had
};

}  // namespace

std::shared_ptr<KeystrokeSynthesizer> make_portal_keystrokes(const QString& token_file)
{
    return std::make_shared<PortalKeystrokes>(token_file);
}

std::shared_ptr<KeystrokeSynthesizer> make_portal_keystrokes_if_offered()
{
    if (interface_version(QDBusConnection::sessionBus(), REMOTE_DESKTOP) < 2)
        return nullptr;  // without restore tokens the desktop would ask at every start
    return make_portal_keystrokes(QDir(config_dir()).filePath(QStringLiteral("remote_desktop_token")));
}

}  // namespace talvoro::portal

namespace talvoro {

std::shared_ptr<KeystrokeSynthesizer> open_desktop_keystrokes() { return portal::make_portal_keystrokes_if_offered(); }

}  // namespace talvoro
