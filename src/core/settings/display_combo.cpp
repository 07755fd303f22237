#include "display_combo.h"

#include "combo.h"

#include <QStringList>

#include <array>
#include <utility>

namespace talvoro {
namespace {

// The keys whose token is not what their key cap says.
const std::array<std::pair<const char*, const char*>, 22> NAMES{{
    {"ctrl", "Ctrl"}, {"alt", "Alt"}, {"shift", "Shift"}, {"win", "Win"},
    {"escape", "Esc"}, {"page_up", "PageUp"}, {"page_down", "PageDown"},
    {"print_screen", "PrintScreen"}, {"caps_lock", "CapsLock"}, {"num_lock", "NumLock"},
    {"scroll_lock", "ScrollLock"}, {"backspace", "Backspace"}, {"comma", ","}, {"plus", "+"},
    {"media_volume_mute", "Mute"}, {"media_volume_down", "VolumeDown"}, {"media_volume_up", "VolumeUp"},
    {"media_next", "NextTrack"}, {"media_previous", "PreviousTrack"}, {"media_play_pause", "PlayPause"},
    {"media_stop", "StopMedia"}, {"altgr", "AltGr"},
}};

const std::array<const char*, 4> MODIFIER_ORDER{{"win", "ctrl", "alt", "shift"}};

}  // namespace

QString display_token(const QString& token)
{
    for (const auto& [t, name] : NAMES)
        if (token == QLatin1String(t))
            return QString::fromLatin1(name);
    // Letters and F-keys as on their caps; other characters as they are typed.
    return token.left(1).toUpper() + token.mid(1);
}

QString display_combo(const QString& combo)
{
    QStringList keys;
    QString text = combo.toLower();
    text.remove(QChar(u' '));
    for (const QString& part : text.split(QChar(u'+'), Qt::SkipEmptyParts)) {
        const QString token = normalize_token(part);
        if (token != QLatin1String("num") && !is_modifier_token(token) && !keys.contains(token))
            keys << token;
    }
    const TokenSet tokens = parse_combo(combo);
    QStringList shown;
    for (const char* m : MODIFIER_ORDER)
        if (tokens.count(QString::fromLatin1(m)))
            shown << display_token(QString::fromLatin1(m));
    for (const QString& key : keys)
        shown << display_token(key);
    return shown.join(QLatin1Char('+'));
}

}  // namespace talvoro
