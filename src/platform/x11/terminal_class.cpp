#include "terminal_class.h"

#include <algorithm>
#include <string>

namespace talvoro::x11 {
namespace {

// Lower-case, as each terminal sets one part of WM_CLASS or the other across its versions:
// the plain name, the application id of newer releases, and build variants.
constexpr std::string_view TERMINAL_NAMES[] = {
    "xterm",          "uxterm",
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal",
    "konsole",        "org.kde.konsole",
    "xfce4-terminal",
    "alacritty",
    "kitty",
    "wezterm",        "wezterm-gui",           "org.wezfurlong.wezterm",
    "tilix",          "com.gexperts.tilix",
    "terminator",
    "urxvt",          "rxvt-unicode",
    "st",             "st-256color",
};

bool is_terminal_name(std::string_view name)
{
    std::string lower(name);
    // ASCII only: every name above is ASCII, and other bytes never make one match.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::find(std::begin(TERMINAL_NAMES), std::end(TERMINAL_NAMES), lower) != std::end(TERMINAL_NAMES);
}

}  // namespace

bool is_terminal_class(std::string_view instance, std::string_view class_name)
{
    return is_terminal_name(instance) || is_terminal_name(class_name);
}

}  // namespace talvoro::x11
