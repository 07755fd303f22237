#pragma once
// The program's artwork, drawn at run time: a coloured disc with a white microphone.
#include <QIcon>
#include <QString>
#include <array>
#include <utility>

namespace talvoro {

inline constexpr std::array<std::pair<const char*, const char*>, 6> STATE_COLORS{{
    {"idle", "#3B82F6"},
    {"loading", "#9CA3AF"},
    {"recording", "#EF4444"},
    {"transcribing", "#F59E0B"},
    {"enhancing", "#8B5CF6"},
    {"error", "#6B7280"},
}};

// The disc colour of `state`; any state not in STATE_COLORS is drawn as "idle".
QString state_color(const QString& state);

QIcon make_icon(const QString& state = QStringLiteral("idle"));

}  // namespace talvoro
