// The program's shortcuts as the desktop portal's: the shortcuts started together are bound in
// one session, and the portal's Activated and Deactivated signals are their press and release,
// so push-to-talk works as with keys.
#include "console.h"
#include "desktop_shortcuts.h"
#include "portal_shortcuts.h"
#include "session_choice.h"

#include <QTimer>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace talvoro::portal {
namespace {

class PortalDesktopShortcuts;

class Shortcut : public DesktopShortcut {
public:
    Shortcut(PortalDesktopShortcuts& owner, ShortcutRequest request, std::function<void()> on_activate,
             std::function<void()> on_deactivate)
        : request(std::move(request)), on_activate(std::move(on_activate)), on_deactivate(std::move(on_deactivate)),
          _owner(owner)
    {
    }
    ~Shortcut() override { stop(); }
    void start() override;
    void stop() override;

    const ShortcutRequest request;
    const std::function<void()> on_activate;
    const std::function<void()> on_deactivate;
    bool held = false;  // activated and not yet deactivated

private:
    PortalDesktopShortcuts& _owner;
    bool _running = false;
};

class PortalDesktopShortcuts : public DesktopShortcuts {
public:
    explicit PortalDesktopShortcuts(std::unique_ptr<PortalShortcuts> portal) : _portal(std::move(portal))
    {
        QObject::connect(_portal.get(), &PortalShortcuts::activated, _portal.get(),
                         [this](const QString& id) { _on_activated(id); });
        QObject::connect(_portal.get(), &PortalShortcuts::deactivated, _portal.get(),
                         [this](const QString& id) { _on_deactivated(id); });
    }

    std::unique_ptr<DesktopShortcut> make_shortcut(const std::string& id, const std::string& description,
                                                   const std::string& combo, std::function<void()> on_activate,
                                                   std::function<void()> on_deactivate) override
    {
        ShortcutRequest request{QString::fromStdString(id), QString::fromStdString(description), QString::fromStdString(combo)};
        return std::make_unique<Shortcut>(*this, std::move(request), std::move(on_activate), std::move(on_deactivate));
    }
    std::string trigger(const std::string& id) const override
    {
        return _portal->trigger(QString::fromStdString(id)).toStdString();
    }
    void change() override { _portal->change(); }
    void on_triggers_changed(std::function<void()> callback) override { _portal->on_triggers_changed(std::move(callback)); }

    void started(Shortcut* shortcut)
    {
        _running[shortcut->request.id] = shortcut;
        if (_bind_queued)
            return;
        _bind_queued = true;
        QTimer::singleShot(0, _portal.get(), [this] {
            _bind_queued = false;
            _bind_when_changed();
        });
    }

    // The desktop keeps the binding: a shortcut paused while the user records a new combo, or
    // started again with the same one, needs no new dialog.
    void stopped(Shortcut* shortcut)
    {
        const auto found = _running.find(shortcut->request.id);
        if (found != _running.end() && found->second == shortcut)
            _running.erase(found);
    }

private:
    void _bind_when_changed()
    {
        // The binding waits for the user's answer with the event loop running: hotkeys started
        // meanwhile (the settings saved again) are bound once it has ended.
        if (_binding) {
            _bind_again = true;
            return;
        }
        std::vector<ShortcutRequest> wanted;
        for (const auto& [id, shortcut] : _running)
            wanted.push_back(shortcut->request);
        const auto same = [](const ShortcutRequest& a, const ShortcutRequest& b) {
            return a.id == b.id && a.combo == b.combo;
        };
        if (wanted.empty() || std::equal(wanted.begin(), wanted.end(), _bound.begin(), _bound.end(), same))
            return;
        _bound = wanted;
        _binding = true;
        if (_portal->bind(wanted))
            console_line("hotkey", QStringLiteral("the desktop binds the hotkeys (portal version %1)").arg(_portal->version()));
        _binding = false;
        if (std::exchange(_bind_again, false))
            _bind_when_changed();
    }

    void _on_activated(const QString& id)
    {
        const auto found = _running.find(id);
        if (found == _running.end() || found->second->held)
            return;  // a repeat, or a shortcut that is off
        found->second->held = true;
        found->second->on_activate();
    }

    void _on_deactivated(const QString& id)
    {
        const auto found = _running.find(id);
        if (found == _running.end() || !found->second->held)
            return;
        found->second->held = false;
        if (found->second->on_deactivate)
            found->second->on_deactivate();
    }

    std::unique_ptr<PortalShortcuts> _portal;
    std::map<QString, Shortcut*> _running;  // by shortcut id
    std::vector<ShortcutRequest> _bound;
    bool _bind_queued = false;
    bool _binding = false;     // a binding waits for the desktop's answer
    bool _bind_again = false;  // and hotkeys changed meanwhile
};

void Shortcut::start()
{
    if (!_running)
        _owner.started(this);
    _running = true;
}

void Shortcut::stop()
{
    if (_running)
        _owner.stopped(this);
    _running = false;
    held = false;
}

}  // namespace
}  // namespace talvoro::portal

namespace talvoro {

DesktopShortcutsChoice open_desktop_shortcuts()
{
    DesktopShortcutsChoice choice;
    choice.needed = is_wayland_session();
    if (!choice.needed)
        return choice;
    if (auto portal = portal::PortalShortcuts::open())
        choice.shortcuts = std::make_unique<portal::PortalDesktopShortcuts>(std::move(portal));
    return choice;
}

}  // namespace talvoro
