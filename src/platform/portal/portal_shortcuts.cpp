#include "portal_shortcuts.h"

#include "combo.h"
#include "console.h"
#include "portal_request.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QRegularExpression>

namespace talvoro::portal {

// One element of the a(sa{sv}) that BindShortcuts takes.
struct ShortcutSpec {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const ShortcutSpec& spec)
{
    out.beginStructure();
    out << spec.id << spec.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, ShortcutSpec& spec)
{
    in.beginStructure();
    in >> spec.id >> spec.properties;
    in.endStructure();
    return in;
}

}  // namespace talvoro::portal

Q_DECLARE_METATYPE(talvoro::portal::ShortcutSpec)

namespace talvoro::portal {
namespace {

const QString GLOBAL_SHORTCUTS = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
constexpr int CALL_TIMEOUT_MS = 5000;
// The binding shows the user a dialog on most desktops.
constexpr int BIND_TIMEOUT_MS = 120000;

// The key names of the shortcuts' notation where they differ from the combo's tokens.
const std::map<QString, QString> KEY_NAMES = {
    {QStringLiteral("enter"), QStringLiteral("Return")},       {QStringLiteral("escape"), QStringLiteral("Escape")},
    {QStringLiteral("tab"), QStringLiteral("Tab")},            {QStringLiteral("backspace"), QStringLiteral("BackSpace")},
    {QStringLiteral("delete"), QStringLiteral("Delete")},      {QStringLiteral("insert"), QStringLiteral("Insert")},
    {QStringLiteral("home"), QStringLiteral("Home")},          {QStringLiteral("end"), QStringLiteral("End")},
    {QStringLiteral("page_up"), QStringLiteral("Page_Up")},    {QStringLiteral("page_down"), QStringLiteral("Page_Down")},
    {QStringLiteral("up"), QStringLiteral("Up")},              {QStringLiteral("down"), QStringLiteral("Down")},
    {QStringLiteral("left"), QStringLiteral("Left")},          {QStringLiteral("right"), QStringLiteral("Right")},
    {QStringLiteral("pause"), QStringLiteral("Pause")},
};

QString session_of(const QDBusMessage& message)
{
    const QVariant first = message.arguments().value(0);
    return first.canConvert<QDBusObjectPath>() ? first.value<QDBusObjectPath>().path() : first.toString();
}

}  // namespace

QString preferred_trigger(const QString& combo)
{
    const TokenSet tokens = parse_combo(combo);
    QStringList parts;
    for (const auto& [token, name] : {std::pair{"ctrl", "CTRL"}, {"alt", "ALT"}, {"shift", "SHIFT"}, {"win", "LOGO"}})
        if (tokens.count(QLatin1String(token)))
            parts << QLatin1String(name);
    static const QRegularExpression function_key(QStringLiteral("^f\\d+$"));
    for (const QString& token : tokens) {
        if (is_modifier_token(token))
            continue;
        const auto named = KEY_NAMES.find(token);
        parts << (named != KEY_NAMES.end()                ? named->second
                  : function_key.match(token).hasMatch() ? token.toUpper()
                                                           : token);
    }
    return parts.join(QLatin1Char('+'));
}

std::unique_ptr<PortalShortcuts> PortalShortcuts::open(const QDBusConnection& bus)
{
    const unsigned version = interface_version(bus, GLOBAL_SHORTCUTS);
    if (version == 0)
        return nullptr;
    return std::unique_ptr<PortalShortcuts>(new PortalShortcuts(bus, version));
}

PortalShortcuts::PortalShortcuts(const QDBusConnection& bus, unsigned version) : _bus(bus), _version(version)
{
    qDBusRegisterMetaType<ShortcutSpec>();
    qDBusRegisterMetaType<QList<ShortcutSpec>>();
    const auto listen = [this](const char* signal, const char* slot) {
        if (!_bus.connect(PORTAL_SERVICE, PORTAL_PATH, GLOBAL_SHORTCUTS, QLatin1String(signal), this, slot))
            console_line("hotkey", QStringLiteral("the desktop's %1 signal cannot be heard").arg(QLatin1String(signal)));
    };
    listen("Activated", SLOT(_on_activated(QDBusMessage)));
    listen("Deactivated", SLOT(_on_deactivated(QDBusMessage)));
    listen("ShortcutsChanged", SLOT(_on_shortcuts_changed(QDBusMessage)));
    // Any session's: the path of ours changes with every binding.
    if (!_bus.connect(PORTAL_SERVICE, QString(), QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                      this, SLOT(_on_session_closed(QDBusMessage))))
        console_line("hotkey", QStringLiteral("the end of the desktop's shortcut session cannot be heard"));
}

PortalShortcuts::~PortalShortcuts() { _close_session(); }

void PortalShortcuts::_close_session()
{
    if (_session.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(PORTAL_SERVICE, _session, QStringLiteral("org.freedesktop.portal.Session"),
                                                        QStringLiteral("Close"));
    _bus.call(close, QDBus::Block, CALL_TIMEOUT_MS);
    _session.clear();
}

bool PortalShortcuts::bind(const std::vector<ShortcutRequest>& shortcuts)
{
    _close_session();
    _triggers.clear();
    _bound = shortcuts;
    const PortalAnswer created =
        request(_bus, GLOBAL_SHORTCUTS, QStringLiteral("CreateSession"),
                {QVariantMap{{QStringLiteral("session_handle_token"), new_token()}}}, CALL_TIMEOUT_MS);
    const QVariant handle = created.results.value(QStringLiteral("session_handle"));
    // Documented as a string, though it names an object.
    const QString session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (!created.granted() || session.isEmpty()) {
        console_line("hotkey", QStringLiteral("the desktop gave no shortcut session: %1")
                                   .arg(created.error.isEmpty() ? QStringLiteral("refused") : created.error));
        return false;
    }
    _session = session;
    QList<ShortcutSpec> specs;
    for (const ShortcutRequest& s : shortcuts) {
        QVariantMap properties{{QStringLiteral("description"), s.description}};
        const QString trigger = preferred_trigger(s.combo);
        if (!trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        specs.append({s.id, properties});
    }
    const PortalAnswer bound = request(
        _bus, GLOBAL_SHORTCUTS, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(_session)), QVariant::fromValue(specs), QString(), QVariantMap{}},
        BIND_TIMEOUT_MS);
    if (!bound.granted()) {
        console_line("hotkey", QStringLiteral("the desktop did not bind the shortcuts: %1")
                                   .arg(bound.error.isEmpty() ? QStringLiteral("refused") : bound.error));
        if (_changed)
            _changed();
        return false;
    }
    _take_triggers(bound.results.value(QStringLiteral("shortcuts")));
    return true;
}

void PortalShortcuts::_take_triggers(const QVariant& shortcuts)
{
    QList<ShortcutSpec> specs;
    if (shortcuts.canConvert<QDBusArgument>())
        shortcuts.value<QDBusArgument>() >> specs;
    _triggers.clear();
    for (const ShortcutSpec& spec : specs)
        _triggers[spec.id] = spec.properties.value(QStringLiteral("trigger_description")).toString();
    if (_changed)
        _changed();
}

QString PortalShortcuts::trigger(const QString& id) const
{
    const auto found = _triggers.find(id);
    return found == _triggers.end() ? QString() : found->second;
}

void PortalShortcuts::change()
{
    if (_version >= 2 && !_session.isEmpty()) {
        QDBusMessage configure = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, GLOBAL_SHORTCUTS,
                                                                QStringLiteral("ConfigureShortcuts"));
        configure.setArguments({QVariant::fromValue(QDBusObjectPath(_session)), QString(), QVariantMap{}});
        // The new triggers come as ShortcutsChanged.
        _bus.asyncCall(configure, CALL_TIMEOUT_MS);
        return;
    }
    const std::vector<ShortcutRequest> again = _bound;
    bind(again);
}

bool PortalShortcuts::_ours(const QDBusMessage& message) const
{
    return !_session.isEmpty() && session_of(message) == _session;
}

void PortalShortcuts::_on_activated(const QDBusMessage& message)
{
    if (_ours(message))
        emit activated(message.arguments().value(1).toString());
}

void PortalShortcuts::_on_deactivated(const QDBusMessage& message)
{
    if (_ours(message))
        emit deactivated(message.arguments().value(1).toString());
}

void PortalShortcuts::_on_session_closed(const QDBusMessage& message)
{
    if (_session.isEmpty() || message.path() != _session)
        return;
    // The desktop ended the shortcuts (the user withdrew them): Settings says they are not bound,
    // and its button binds them anew.
    console_line("hotkey", QStringLiteral("the desktop ended the hotkeys' shortcuts"));
    _session.clear();
    _take_triggers({});
}

void PortalShortcuts::_on_shortcuts_changed(const QDBusMessage& message)
{
    if (_ours(message))
        _take_triggers(message.arguments().value(1));
}

}  // namespace talvoro::portal
