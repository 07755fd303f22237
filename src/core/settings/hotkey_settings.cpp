#include "hotkey_settings.h"

#include "combo.h"
#include "config.h"
#include "display_combo.h"

namespace talvoro {
namespace {

QString history_instead(const QString& combo)
{
    return combo.isEmpty() ? QStringLiteral("Talvoro has no history hotkey; the tray menu opens the history")
                           : QStringLiteral("Talvoro uses %1 instead").arg(display_combo(combo));
}

}  // namespace

std::vector<QString> refuse_unusable_hotkeys(Json& data)
{
    std::vector<QString> lines;
    const Json dictation_default = DEFAULTS().at("hotkey");
    const QString history_default_combo = to_qstring(DEFAULTS().at("history_hotkey"));
    const QString dictation = to_qstring(data.value("hotkey", Json()));
    if (const QString why = combo_refusal(dictation); !why.isEmpty()) {
        data["hotkey"] = dictation_default;
        lines.push_back(QStringLiteral("The dictation hotkey in the settings is not used: %1. Talvoro uses %2 until "
                                           "another is chosen in Settings.")
                            .arg(why, display_combo(to_qstring(dictation_default))));
    }
    const QString now_dictation = to_qstring(data.value("hotkey", Json()));
    const QString history = to_qstring(data.value("history_hotkey", Json()));
    // The history default goes where it differs from the dictation combo; else none.
    const QString history_default = same_combo(now_dictation, history_default_combo) ? QString() : history_default_combo;
    QString why = combo_refusal(history);
    if (why.isEmpty() && same_combo(history, now_dictation))
        why = QStringLiteral("%1 is the dictation hotkey too, and one press would do both").arg(display_combo(history));
    if (!why.isEmpty()) {
        data["history_hotkey"] = from_qstring(history_default);
        lines.push_back(
            QStringLiteral("The history hotkey in the settings is not used: %1. %2.").arg(why, history_instead(history_default)));
    }
    return lines;
}

}  // namespace talvoro
