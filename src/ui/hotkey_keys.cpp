/*
 * Translates between Qt key combinations and the listener's text form, such as "ctrl+alt+delete".
 * One table of names serves both directions: combo_of_keys looks a key up through key_name, and
 * keys_of_combo searches the same table by name, then falls back to Qt's own parser. Rows that
 * share a name make the way back lossy, since the first such row wins.
 */
#include "hotkey_keys.h"

#include <QKeySequence>
#include <QStringList>

#include <array>

namespace talvoro {
namespace {

struct NamedKey {
    Qt::Key key;
    const char* name;  // the listener's name
};

// The first row of a name is the key shown for it.
const std::array<NamedKey, 36> NAMED_KEYS{{
    {Qt::Key_Escape, "escape"},        {Qt::Key_Return, "enter"},          {Qt::Key_Enter, "enter"},
    {Qt::Key_Space, "space"},          {Qt::Key_Tab, "tab"},               {Qt::Key_Backtab, "tab"},
    {Qt::Key_Backspace, "backspace"},  {Qt::Key_Delete, "delete"},         {Qt::Key_Insert, "insert"},
    {Qt::Key_Home, "home"},            {Qt::Key_End, "end"},               {Qt::Key_PageUp, "page_up"},
    {Qt::Key_PageDown, "page_down"},   {Qt::Key_Left, "left"},             {Qt::Key_Up, "up"},
    {Qt::Key_Right, "right"},          {Qt::Key_Down, "down"},             {Qt::Key_CapsLock, "caps_lock"},
    {Qt::Key_NumLock, "num_lock"},     {Qt::Key_ScrollLock, "scroll_lock"}, {Qt::Key_Print, "print_screen"},
    {Qt::Key_Pause, "pause"},          {Qt::Key_Menu, "menu"},             {Qt::Key_Clear, "clear"},
    {Qt::Key_VolumeMute, "media_volume_mute"}, {Qt::Key_VolumeDown, "media_volume_down"},
    {Qt::Key_VolumeUp, "media_volume_up"},     {Qt::Key_MediaNext, "media_next"},
    {Qt::Key_MediaPrevious, "media_previous"}, {Qt::Key_MediaTogglePlayPause, "media_play_pause"},
    {Qt::Key_MediaPlay, "media_play_pause"},   {Qt::Key_MediaPause, "media_play_pause"},
    {Qt::Key_MediaStop, "media_stop"},         {Qt::Key_Comma, "comma"},
    {Qt::Key_Plus, "plus"},                    {Qt::Key_Meta, "win"},
}};

// Keypad keys without Num Lock are the digit keys the listener reports for them.
const std::array<std::pair<Qt::Key, char>, 11> KEYPAD_MOVES{{
    {Qt::Key_Insert, '0'}, {Qt::Key_End, '1'}, {Qt::Key_Down, '2'}, {Qt::Key_PageDown, '3'},
    {Qt::Key_Left, '4'}, {Qt::Key_Clear, '5'}, {Qt::Key_Right, '6'}, {Qt::Key_Home, '7'},
    {Qt::Key_Up, '8'}, {Qt::Key_PageUp, '9'}, {Qt::Key_Delete, '.'},
}};

// The keypad table is tried first, so End with the keypad flag gives "1" and without it "end". A
// keypad digit is not in that table and reaches the character branch, which also gives the digit.
// An empty result means the key has no name.
QString key_name(Qt::Key key, bool keypad)
{
    if (keypad) {
        for (const auto& [k, digit] : KEYPAD_MOVES)
            if (k == key)
                return QString(QChar(digit));
    }
    for (const NamedKey& n : NAMED_KEYS)
        if (n.key == key)
            return QString::fromLatin1(n.name);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("f%1").arg(key - Qt::Key_F1 + 1);
    // Letters, digits and the other characters: Qt's key is the character's code (the capital
    // for letters).
    if (key >= 0x20 && key < 0x110000 && !(key >= 0xD800 && key <= 0xDFFF)) {
        const QString text = QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1).toLower();
        // Blank characters other than the named space bar, such as the no-break space, would give
        // an invisible name and count as unnamed.
        return text.trimmed().isEmpty() ? QString() : text;
    }
    return {};
}

}  // namespace

QString combo_of_keys(QKeyCombination keys)
{
    const QString name = key_name(keys.key(), keys.keyboardModifiers().testFlag(Qt::KeypadModifier));
    if (name.isEmpty())
        return {};
    QStringList parts;
    const Qt::KeyboardModifiers mods = keys.keyboardModifiers();
    if (mods.testFlag(Qt::ControlModifier))
        parts << QStringLiteral("ctrl");
    if (mods.testFlag(Qt::AltModifier))
        parts << QStringLiteral("alt");
    if (mods.testFlag(Qt::ShiftModifier))
        parts << QStringLiteral("shift");
    if (mods.testFlag(Qt::MetaModifier))
        parts << QStringLiteral("win");
    // The Meta key is itself named "win", so pressing it with its own modifier set gives "win"
    // rather than "win+win".
    if (!parts.contains(name))
        parts << name;
    return parts.join(QLatin1Char('+'));
}

// Case and spaces do not matter, and modifiers may stand anywhere: "Ctrl + Alt + Delete" becomes
// three parts, two of them flags and the last a table name. If several parts are table names, the
// last one wins. Literal plus signs only separate parts, which is why that key is spelled "plus".
QKeyCombination keys_of_combo(const QString& combo)
{
    Qt::KeyboardModifiers mods;
    Qt::Key key = Qt::Key_unknown;
    QStringList rest;  // parts that are Qt's own names, read as before
    for (const QString& part : combo.toLower().remove(QLatin1Char(' ')).split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("ctrl") || part == QLatin1String("control")) {
            mods |= Qt::ControlModifier;
            continue;
        }
        if (part == QLatin1String("alt")) {
            mods |= Qt::AltModifier;
            continue;
        }
        if (part == QLatin1String("shift")) {
            mods |= Qt::ShiftModifier;
            continue;
        }
        if (part == QLatin1String("win") || part == QLatin1String("meta")) {
            mods |= Qt::MetaModifier;
            continue;
        }
        bool found = false;
        for (const NamedKey& n : NAMED_KEYS) {
            // Stopping at the first match makes "enter" give Key_Return and "tab" give Key_Tab,
            // not the later rows with those names.
            if (part == QLatin1String(n.name) && n.key != Qt::Key_Meta) {
                key = n.key;
                found = true;
                break;
            }
        }
        if (!found)
            rest << part.left(1).toUpper() + part.mid(1);
    }
    // Parts missing from the table are tried as Qt names, so "f5" becomes "F5" and "a" becomes
    // "A". They are used only when no table name was found, and just the first chord of the parsed
    // sequence counts.
    if (key == Qt::Key_unknown && !rest.isEmpty()) {
        const QKeySequence seq(rest.join(QLatin1Char('+')), QKeySequence::PortableText);
        if (!seq.isEmpty()) {
            mods |= seq[0].keyboardModifiers();
            key = seq[0].key();
        }
    }
    // Modifiers without a key, as in "ctrl+alt", give the default combination, whose key is
    // Key_unknown.
    if (key == Qt::Key_unknown)
        return QKeyCombination();
    return QKeyCombination(mods, key);
}

}  // namespace talvoro
