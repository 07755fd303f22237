#pragma once
// The program's artwork, drawn at run time: a coloured disc with a white microphone.
#include <QIcon>
#include <QImage>
#include <QString>
#include <array>
#include <utility>

class QPainter;

namespace talvoro {

inline constexpr std::array<std::pair<const char*, const char*>, 6> STATE_COLORS{{
    {"idle", "#3B82F6"},
    {"loading", "#9CA3AF"},
    {"recording", "#EF4444"},
    {"transcribing", "#F59E0B"},
    {"enhancing", "#8B5CF6"},
    {"error", "#6B7280"},
}};

// The square sizes, in pixels, at which the artwork is drawn for the tray and shipped as files.
inline constexpr std::array<int, 7> ICON_SIZES{16, 24, 32, 48, 64, 128, 256};

// The disc colour of `state`; any state not in STATE_COLORS is drawn as "idle".
QString state_color(const QString& state);

// Paints the artwork of `state` into the square (0, 0, size, size) of `painter`: the same
// geometry at every size, so a small icon is drawn sharp instead of scaled down from a large one.
void paint_icon(QPainter& painter, int size, const QString& state);

// The artwork of `state` drawn at size x size on a transparent background.
QImage icon_image(int size, const QString& state = QStringLiteral("idle"));

// The artwork at every size in ICON_SIZES.
QIcon make_icon(const QString& state = QStringLiteral("idle"));

}  // namespace talvoro
