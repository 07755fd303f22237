#pragma once
// Fixed text rules for the recognizer's output: fillers, spoken layout commands, whitespace and
// capitalisation. No state; safe to call from several threads at once.
#include <QString>

namespace talvoro {

class Config;

struct FormatFlags {
    bool auto_capitalize = true;
    bool spoken_commands = true;
    bool remove_fillers = false;
};

// The stages in order: fillers (if on), spoken commands (if on), whitespace tidy (always),
// capitalisation (if on). An empty text is returned unchanged.
QString format_text(const QString& text, FormatFlags flags = {});

// format_text with the flags read from the settings; with format_enabled off, only the
// surrounding whitespace is removed. The result may be empty.
QString format_with_config(const QString& text, Config& config);

// The single stages.
QString _strip_fillers(const QString& text);
QString _apply_spoken(const QString& text);
QString _tidy_whitespace(const QString& text);
QString _capitalize(const QString& text);

}  // namespace talvoro
