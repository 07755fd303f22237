#include "combo.h"

#include "display_combo.h"

#include <QStringList>

namespace talvoro {

const std::map<QString, QString> _ALIASES = {
    {QStringLiteral("control"), QStringLiteral("ctrl")}, {QStringLiteral("ctl"), QStringLiteral("ctrl")},
    {QStringLiteral("windows"), QStringLiteral("win")},  {QStringLiteral("super"), QStringLiteral("win")},
    {QStringLiteral("cmd"), QStringLiteral("win")},      {QStringLiteral("meta"), QStringLiteral("win")},
    {QStringLiteral("option"), QStringLiteral("alt")},   {QStringLiteral("opt"), QStringLiteral("alt")},
    {QStringLiteral("esc"), QStringLiteral("escape")},   {QStringLiteral("return"), QStringLiteral("enter")},
    // The names a key-sequence editor once stored for keys the listener names otherwise.
    {QStringLiteral("del"), QStringLiteral("delete")},   {QStringLiteral("ins"), QStringLiteral("insert")},
    {QStringLiteral("pgup"), QStringLiteral("page_up")}, {QStringLiteral("pgdown"), QStringLiteral("page_down")},
    {QStringLiteral("print"), QStringLiteral("print_screen")}, {QStringLiteral("capslock"), QStringLiteral("caps_lock")},
    {QStringLiteral("scrolllock"), QStringLiteral("scroll_lock")}, {QStringLiteral("numlock"), QStringLiteral("num_lock")},
};

namespace {

const QString STANDALONE_HINT = QStringLiteral("a key that types nothing (F1-F24, Pause)");

bool is_function_key(const QString& token)
{
    if (token.size() < 2 || token.at(0) != u'f')
        return false;
    bool ok = false;
    const int n = token.mid(1).toInt(&ok);
    return ok && n >= 1 && n <= 24 && !token.mid(1).startsWith(u'0');
}

}  // namespace

QString normalize_token(const QString& token)
{
    const QString t = token.trimmed().toLower();
    const auto alias = _ALIASES.find(t);
    return alias != _ALIASES.end() ? alias->second : t;
}

TokenSet parse_combo(const QString& combo)
{
    QString text = combo.toLower();
    text.remove(QChar(u' '));
    TokenSet out;
    for (const QString& part : text.split(QChar(u'+'), Qt::SkipEmptyParts)) {
        const QString token = normalize_token(part);
        if (token != QLatin1String("num"))  // an editor's mark of a keypad key, not a key
            out.insert(token);
    }
    return out;
}

bool is_modifier_token(const QString& token)
{
    return token == QLatin1String("ctrl") || token == QLatin1String("alt") || token == QLatin1String("shift") ||
           token == QLatin1String("win");
}

bool is_standalone_token(const QString& token)
{
    return is_function_key(token) || token == QLatin1String("pause") || token == QLatin1String("scroll_lock") ||
           token == QLatin1String("print_screen") || token.startsWith(QLatin1String("media_"));
}

QString combo_refusal(const QString& combo)
{
    const TokenSet tokens = parse_combo(combo);
    if (tokens.empty())
        return {};
    bool standalone = true;
    bool has_key = false;
    bool strong_modifier = false;  // one that makes any key a command: Ctrl, Alt or Win
    for (const QString& t : tokens) {
        if (is_modifier_token(t)) {
            strong_modifier = strong_modifier || t != QLatin1String("shift");
            continue;
        }
        has_key = true;
        standalone = standalone && is_standalone_token(t);
    }
    const QString shown = display_combo(combo);
    if (!has_key)
        return QStringLiteral("%1 holds no key besides its modifiers; add one, such as W").arg(shown);
    if (standalone || strong_modifier)
        return {};
    if (tokens.count(QStringLiteral("shift")))
        return QStringLiteral("%1 types a character in every program; add Ctrl, Alt or Win, or use Shift with %2")
            .arg(shown, STANDALONE_HINT);
    return QStringLiteral("%1 alone would be taken from every program; add Ctrl, Alt or Win, or use %2")
        .arg(shown, STANDALONE_HINT);
}

bool same_combo(const QString& a, const QString& b)
{
    const TokenSet ta = parse_combo(a);
    return !ta.empty() && ta == parse_combo(b);
}

}  // namespace talvoro
