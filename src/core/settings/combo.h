#pragma once
// The grammar of the hotkey settings: a combo such as "ctrl+alt+w" is a set of key tokens, and
// only some sets make a hotkey that takes no key away from the user's typing.
#include <QString>
#include <map>
#include <set>

namespace talvoro {

using TokenSet = std::set<QString>;

// Combo words that stand for a key token (never applied to key events).
extern const std::map<QString, QString> _ALIASES;

// Trimmed, lower-cased, and replaced by its alias when it has one.
QString normalize_token(const QString& token);
// The set of key tokens of a combo such as "Ctrl + Alt + W"; empty parts are skipped.
TokenSet parse_combo(const QString& combo);

// "ctrl", "alt", "shift" and "win".
bool is_modifier_token(const QString& token);
// Keys that type nothing and do nothing in a text by themselves (F1-F24, Pause, the media keys):
// a hotkey may be one of them alone.
bool is_standalone_token(const QString& token);

// Why `combo` cannot be a hotkey, as a clause for the user ("Enter alone would be taken from
// every program; ..."), or empty when it can. An empty combo is no hotkey and is not refused.
QString combo_refusal(const QString& combo);

// Whether two combos hold the same keys (and are not empty).
bool same_combo(const QString& a, const QString& b);

}  // namespace talvoro
