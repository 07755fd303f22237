#pragma once
// Launch at sign-in: a small launcher file that the desktop runs when the user signs in. On
// Windows a VBScript in the per-user Startup folder (run hidden by Windows Script Host), on
// other systems an autostart desktop entry.
#include <QByteArray>
#include <QString>

namespace talvoro {

// True when the launcher file exists.
bool is_enabled();

// Writes the launcher (with the current paths) when `enable` is true, removes it when false.
// Enabling throws std::runtime_error when the folder or the file cannot be made; disabling
// never throws (a failure is the console line "[startup] failed to remove launcher: {exc}").
void set_enabled(bool enable);

// The folder the launcher goes into, the launcher file, the working directory it sets, and
// the executable it starts.
QString _startup_dir();
QString _launcher_path();
QString _project_dir();
QString _executable_path();

// The two launcher formats, as pure functions of the paths so that both can be checked on any
// system. The Windows form: three lines ending in CR LF, backslashes doubled, quotes escaped
// by VBScript's rules, in UTF-16 LE after its byte-order mark.
QByteArray vbs_launcher_text(const QString& executable, const QString& working_dir);
// The desktop-entry form: Exec and Path written with the entry format's quoting and escapes.
QByteArray desktop_launcher_text(const QString& executable, const QString& working_dir);

// APPDATA (or the home folder when unset or empty)\Microsoft\Windows\Start Menu\Programs\Startup.
QString windows_startup_dir();
// $XDG_CONFIG_HOME/autostart when that is an absolute path, else ~/.config/autostart.
QString xdg_autostart_dir();

}  // namespace talvoro
