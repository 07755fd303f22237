#include "hotkey.h"
#include "background_thread.h"

#include "console.h"
#include "platform.h"
#include "thread_name.h"

#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace talvoro {

namespace {

// Virtual-key codes of the named tokens; letters, digits and F-keys are computed.
const std::map<QString, std::vector<int>> _TOKEN_VKS = {
    {QStringLiteral("ctrl"), {17}},   {QStringLiteral("alt"), {18}},    {QStringLiteral("shift"), {16}},
    {QStringLiteral("win"), {91, 92}}, {QStringLiteral("space"), {32}}, {QStringLiteral("escape"), {27}},
    {QStringLiteral("enter"), {13}},  {QStringLiteral("tab"), {9}},
};

// A character as a token: lower-cased, and by name where the combo grammar uses it itself.
QString character_token(const std::string& character)
{
    const QString c = QString::fromStdString(character).toLower();
    if (c == QLatin1String(","))
        return QStringLiteral("comma");
    if (c == QLatin1String("+"))
        return QStringLiteral("plus");
    return c;
}

QString modifier_token(Modifier m)
{
    switch (m) {
    case Modifier::Ctrl: case Modifier::CtrlL: case Modifier::CtrlR: return QStringLiteral("ctrl");
    case Modifier::Alt: case Modifier::AltL: case Modifier::AltR: return QStringLiteral("alt");
    // AltGr types the layout's characters: a chord made with it is no Alt chord.
    case Modifier::AltGr: return QStringLiteral("altgr");
    case Modifier::Shift: case Modifier::ShiftL: case Modifier::ShiftR: return QStringLiteral("shift");
    case Modifier::Cmd: case Modifier::CmdL: case Modifier::CmdR: return QStringLiteral("win");
    }
    return {};
}

}  // namespace

std::optional<QString> _token(const KeyIdentity& key)
{
    switch (key.kind) {
    case KeyIdentity::Kind::Modifier:
        return modifier_token(key.modifier);
    case KeyIdentity::Kind::Named:
        if (key.name.empty())
            return std::nullopt;
        return QString::fromStdString(key.name).toLower();
    case KeyIdentity::Kind::Character:
        // The code wins over the character: with Ctrl or Alt held, a letter key reports a control
        // character, not its letter, and the combo must still resolve.
        if (key.vk && *key.vk >= 48 && *key.vk <= 90)
            return QString(QChar(*key.vk)).toLower();
        if (key.vk && *key.vk >= 96 && *key.vk <= 105)
            return QString(QChar(u'0' + (*key.vk - 96)));
        if (!key.character.empty())
            return character_token(key.character);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> _shifted_token(const KeyIdentity& key)
{
    if (key.kind != KeyIdentity::Kind::Character || key.shifted.empty())
        return std::nullopt;
    // A letter's capital is the letter itself.
    if (QString::fromStdString(key.shifted).toLower() == _token(key))
        return std::nullopt;
    return character_token(key.shifted);
}

std::optional<Modifier> _modifier_of(const QString& token)
{
    if (token == QLatin1String("ctrl"))
        return Modifier::Ctrl;
    if (token == QLatin1String("alt"))
        return Modifier::Alt;
    if (token == QLatin1String("shift"))
        return Modifier::Shift;
    if (token == QLatin1String("win"))
        return Modifier::Cmd;
    return std::nullopt;
}

std::vector<int> _vks_for(const QString& token)
{
    if (const auto it = _TOKEN_VKS.find(token); it != _TOKEN_VKS.end())
        return it->second;
    if (token.size() == 1) {
        const char16_t c = token.at(0).unicode();
        if (c >= u'0' && c <= u'9')
            return {static_cast<int>(c)};
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            return {static_cast<int>(QChar(c).toUpper().unicode())};
        return {};
    }
    if (token.size() >= 2 && token.at(0) == u'f') {
        int n = 0;
        for (qsizetype i = 1; i < token.size(); ++i) {
            const char16_t c = token.at(i).unicode();
            if (c < u'0' || c > u'9')
                return {};
            n = n * 10 + (c - u'0');
            if (n > 24)
                return {};  // also stops long digit runs from overflowing
        }
        if (n >= 1)
            return {112 + n - 1};
    }
    return {};
}

std::optional<bool> _physically_down(const QString& token, KeyState& keys)
{
    const std::vector<int> vks = _vks_for(token);
    if (vks.empty())
        return std::nullopt;
    bool undetermined = false;
    for (int vk : vks) {
        const std::optional<bool> down = keys.is_down(vk);
        if (!down)
            undetermined = true;
        else if (*down)
            return true;
    }
    if (undetermined)
        return std::nullopt;
    return false;
}

// ---- the manager ----

struct HotkeyManager::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::optional<Callback>> items;  // an empty item is the stop marker
};

HotkeyManager::HotkeyManager(const QString& combo, Callback on_activate, Callback on_deactivate, Platform& platform)
    : required(parse_combo(combo)),
      _on_activate(std::move(on_activate)),
      _on_deactivate(std::move(on_deactivate)),
      _platform(platform),
      _keys(platform.key_state())
{
}

HotkeyManager::~HotkeyManager()
{
    // The listener's handlers refer to this object: it must be stopped before it goes.
    stop();
}

void HotkeyManager::start()
{
    if (_started)
        return;
    _started = true;
    auto queue = std::make_shared<Queue>();
    {
        std::lock_guard lock(_lock);
        _queue = queue;
    }
    // Nobody waits for it: the dispatcher never keeps the process alive, and owns its queue.
    start_background_thread([queue] { _dispatch_loop(queue); });
    _listener = _platform.make_keyboard_listener([this](const KeyIdentity& k) { return _on_press(k); },
                                                 [this](const KeyIdentity& k) { return _on_release(k); });
    if (const std::optional<KeyChord> c = chord())
        _listener->take_chord(*c);
    _listener->start();
}

void HotkeyManager::stop()
{
    if (_listener) {
        _listener->stop();
        _listener.reset();
    }
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard lock(_lock);
        queue.swap(_queue);
        _pressed.clear();
        _active = false;
        _taken.reset();
    }
    // The thread is not waited for: the callbacks already queued still run before it ends.
    if (queue) {
        {
            std::lock_guard lock(queue->mutex);
            queue->items.emplace_back(std::nullopt);
        }
        queue->ready.notify_one();
    }
}

bool HotkeyManager::_resync_locked(const QString& ignore)
{
    // Undetermined never drops a key: it leaves only through its own release.
    std::vector<QString> up;
    for (const QString& token : _pressed)
        if (token != ignore && _physically_down(token, *_keys) == std::optional<bool>(false))
            up.push_back(token);
    // With later events waiting, the state read now is ahead of the event being handled: those
    // keys' releases are on their way, and the events alone say whether the combo was held
    // together. Only a release that never comes is healed from the state.
    if (up.empty() || (_listener && _listener->events_waiting()))
        return false;
    bool missed = false;
    for (const QString& token : up) {
        _pressed.erase(token);
        if (_taken == token)
            _taken.reset();
        if (_active && required.count(token)) {
            _active = false;
            missed = true;
        }
    }
    return missed;
}

bool HotkeyManager::_on_press(const KeyIdentity& key)
{
    const std::optional<QString> token = _token(key);
    if (!token)
        return false;
    bool missed = false;
    bool fired = false;
    bool taken = false;
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard lock(_lock);
        missed = _resync_locked(*token);
        _pressed.insert(*token);
        // The character the key types with Shift counts while Shift is held.
        if (const auto shifted = _shifted_token(key); shifted && _pressed.count(QStringLiteral("shift")))
            _pressed.insert(*shifted);
        if (!_active && !required.empty() &&
            std::includes(_pressed.begin(), _pressed.end(), required.begin(), required.end())) {
            _active = true;
            fired = true;
            _taken = *token;
        }
        taken = _taken == *token;
        queue = _queue;
    }
    if (missed && _on_deactivate)
        _enqueue(queue, _on_deactivate);
    if (fired)
        _enqueue(queue, _on_activate);
    return taken;
}

bool HotkeyManager::_on_release(const KeyIdentity& key)
{
    const std::optional<QString> token = _token(key);
    if (!token)
        return false;
    bool released = false;
    bool taken = false;
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard lock(_lock);
        if (_active && required.count(*token)) {
            _active = false;
            released = true;
        }
        _pressed.erase(*token);
        if (const auto shifted = _shifted_token(key)) {
            if (_active && required.count(*shifted)) {
                _active = false;
                released = true;
            }
            _pressed.erase(*shifted);
        }
        if (_taken == *token) {
            _taken.reset();
            taken = true;
        }
        queue = _queue;
    }
    if (released && _on_deactivate)
        _enqueue(queue, _on_deactivate);
    return taken;
}

std::optional<KeyChord> HotkeyManager::chord() const
{
    KeyChord chord;
    std::optional<QString> key;
    for (const QString& token : required) {
        if (const std::optional<Modifier> m = _modifier_of(token))
            chord.modifiers.push_back(*m);
        else if (key)
            return std::nullopt;  // two keys besides the modifiers: no single key completes it
        else
            key = token;
    }
    if (!key)
        return std::nullopt;
    chord.is_key = [key = *key](const KeyIdentity& k) { return _token(k) == key; };
    chord.is_shifted_key = [key = *key](const KeyIdentity& k) { return _shifted_token(k) == key; };
    return chord;
}

void HotkeyManager::_enqueue(const std::shared_ptr<Queue>& queue, const Callback& callback)
{
    if (!queue)
        return;  // not started, or stopped: nothing is queued
    {
        std::lock_guard lock(queue->mutex);
        queue->items.emplace_back(callback);
    }
    queue->ready.notify_one();
}

void HotkeyManager::_dispatch_loop(std::shared_ptr<Queue> queue)
{
    set_thread_name("hotkey-dispatch");
    for (;;) {
        std::optional<Callback> item;
        {
            std::unique_lock lock(queue->mutex);
            queue->ready.wait(lock, [&] { return !queue->items.empty(); });
            item = std::move(queue->items.front());
            queue->items.pop_front();
        }
        if (!item)
            return;
        try {
            (*item)();
        } catch (const std::exception& e) {
            console_line("hotkey", QStringLiteral("callback error: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            console_line("hotkey", QStringLiteral("callback error: unknown failure"));
        }
    }
}

}  // namespace talvoro
