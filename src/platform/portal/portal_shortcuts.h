#pragma once
// The desktop portal's GlobalShortcuts interface: shortcuts bound by the desktop, with the
// program's combos as the preferred triggers, and their presses and releases as Qt signals.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace talvoro::portal {

struct ShortcutRequest {
    QString id;           // "dictation", "history"
    QString description;  // shown by the desktop
    QString combo;        // the program's combo ("ctrl+alt+w"), the preferred trigger
};

// "CTRL+ALT+w" for "ctrl+alt+w": the notation of the shortcuts the portal takes.
QString preferred_trigger(const QString& combo);

class PortalShortcuts : public QObject {
    Q_OBJECT
public:
    // None when no portal on `bus` offers the interface.
    static std::unique_ptr<PortalShortcuts> open(const QDBusConnection& bus = QDBusConnection::sessionBus());
    ~PortalShortcuts() override;

    unsigned version() const { return _version; }
    // Binds `shortcuts` in a new session (the portal binds a session's shortcuts once), closing
    // the last one. Waits for the desktop's answer, the event loop running. False when the
    // desktop refused or did not answer; the reason went to the console.
    bool bind(const std::vector<ShortcutRequest>& shortcuts);

    // The trigger_description the desktop gave the shortcut `id`, or "".
    QString trigger(const QString& id) const;
    // ConfigureShortcuts where the portal has it (version 2), else the binding dialog again.
    void change();
    void on_triggers_changed(std::function<void()> callback) { _changed = std::move(callback); }

signals:
    void activated(const QString& id);
    void deactivated(const QString& id);

private slots:
    void _on_activated(const QDBusMessage& message);
    void _on_deactivated(const QDBusMessage& message);
    void _on_shortcuts_changed(const QDBusMessage& message);
    void _on_session_closed(const QDBusMessage& message);

private:
    PortalShortcuts(const QDBusConnection& bus, unsigned version);
    bool _ours(const QDBusMessage& message) const;
    void _take_triggers(const QVariant& shortcuts);
    void _close_session();

    QDBusConnection _bus;
    unsigned _version;
    QString _session;
    std::vector<ShortcutRequest> _bound;
    std::map<QString, QString> _triggers;  // id -> trigger_description
    std::function<void()> _changed;
};

}  // namespace talvoro::portal
