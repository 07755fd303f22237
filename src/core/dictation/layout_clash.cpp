#include "layout_clash.h"

#include "combo.h"
#include "display_combo.h"
#include "hotkey.h"

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace talvoro {
namespace {

// The chord's modifiers and its one key as the character that key types, or nothing.
struct Chord {
    std::vector<Modifier> modifiers;
    QStringList modifier_tokens;
    QString character;
};

std::optional<Chord> chord_of(const QString& combo)
{
    Chord chord;
    QString key;
    for (const QString& token : parse_combo(combo)) {
        if (const std::optional<Modifier> m = _modifier_of(token)) {
            chord.modifiers.push_back(*m);
            chord.modifier_tokens << token;
        } else if (!key.isEmpty()) {
            return std::nullopt;
        } else {
            key = token;
        }
    }
    // The names the grammar gives its own characters; other names are keys that type nothing.
    if (key == QLatin1String("comma"))
        key = QStringLiteral(",");
    else if (key == QLatin1String("plus"))
        key = QStringLiteral("+");
    if (key.size() != 1 && !(key.size() == 2 && key.at(0).isHighSurrogate()))
        return std::nullopt;
    chord.character = key;
    return chord;
}

QString typed(KeyLayout& layout, const Chord& chord, const QString& character)
{
    try {
        return QString::fromStdString(layout.character_for(chord.modifiers, character.toStdString()));
    } catch (...) {
        return {};  // the layout cannot be asked now: nothing is said
    }
}

}  // namespace

QString layout_clash(const QString& combo, KeyLayout& layout, const QString& other_combo)
{
    const std::optional<Chord> chord = chord_of(combo);
    if (!chord || chord->modifiers.empty())
        return {};
    const QString character = typed(layout, *chord, chord->character);
    if (character.isEmpty())
        return {};
    QString suggestion;
    for (const char c : std::string("dqjkxyzbfghlmnprstu0123456789")) {
        const QString candidate = (chord->modifier_tokens + QStringList{QString(QChar(c))}).join(QLatin1Char('+'));
        if (!same_combo(candidate, combo) && !same_combo(candidate, other_combo) && combo_refusal(candidate).isEmpty() &&
            typed(layout, *chord, QString(QChar(c))).isEmpty()) {
            suggestion = candidate;
            break;
        }
    }
    QString line = QStringLiteral("%1 types \u201c%2\u201d on this keyboard layout, so the hotkey takes that character")
                       .arg(display_combo(combo), character);
    if (chord->modifier_tokens.contains(QStringLiteral("ctrl")) && chord->modifier_tokens.contains(QStringLiteral("alt")))
        line += QStringLiteral(" when it is typed with Ctrl and Alt (AltGr still types it)");
    line += QLatin1Char('.');
    if (!suggestion.isEmpty())
        line += QStringLiteral(" %1 types nothing there.").arg(display_combo(suggestion));
    return line;
}

}  // namespace talvoro
