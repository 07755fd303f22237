#include "startup.h"

#include "config.h"
#include "console.h"
#include "sign_in_launcher.h"
#include "talvoro.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace talvoro {
namespace {

// VBScript has no escapes inside a string literal: a quote is doubled, and a character that
// cannot stand in a literal (a line break would end the statement) is spliced in with Chr().
// The backslashes are doubled as the launcher has always written them; Windows reads a doubled
// separator inside a path as one.
QString vbs_string_body(const QString& path)
{
    QString out;
    for (const QChar c : path) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\"\"");
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\" & Chr(%1) & \"").arg(c.unicode());
        else
            out += c;
    }
    return out;
}

// The general escapes of a desktop entry's string values. A leading space would be taken for
// the space after the equals sign, so it is written as \s.
QString desktop_string_value(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            out += QStringLiteral("\\s");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw std::runtime_error(
                QStringLiteral("the path '%1' cannot be written into a desktop entry").arg(value).toStdString());
        else
            out += c;
    }
    return out;
}

// One Exec argument, always quoted: inside the quotes ", `, $ and \ take a backslash, and a
// literal % is doubled so that it is not read as a field code. The string escapes are applied
// on top of that, so a backslash in the path ends up as four.
QString desktop_exec_argument(const QString& path)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    return desktop_string_value(quoted);
}

bool writes_startup_script()
{
    return native_launcher_style() == LauncherStyle::StartupScript;
}

const char* launcher_suffix()
{
    return writes_startup_script() ? ".vbs" : ".desktop";
}

QString native_startup_dir()
{
    return writes_startup_script() ? windows_startup_dir() : xdg_autostart_dir();
}

QByteArray native_launcher_text(const QString& exe, const QString& dir)
{
    return writes_startup_script() ? vbs_launcher_text(exe, dir) : desktop_launcher_text(exe, dir);
}

}  // namespace

QByteArray vbs_launcher_text(const QString& executable, const QString& working_dir)
{
    const QString text = QStringLiteral("Set sh = CreateObject(\"WScript.Shell\")\r\n"
                                        "sh.CurrentDirectory = \"%1\"\r\n"
                                        "sh.Run \"\"\"%2\"\" -m talvoro\", 0, False\r\n")
                             .arg(vbs_string_body(working_dir), vbs_string_body(executable));
    // Windows Script Host reads a script in the ANSI code page unless it starts with a UTF-16
    // byte-order mark, so UTF-16 LE with its mark is the one form that keeps every path intact.
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return bytes;
}

QByteArray desktop_launcher_text(const QString& executable, const QString& working_dir)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Path=%3\n"
                                        "Terminal=false\n")
                             .arg(QLatin1String(APP_NAME), desktop_exec_argument(executable),
                                  desktop_string_value(working_dir));
    return text.toUtf8();
}

QString windows_startup_dir()
{
    return QDir::toNativeSeparators(
        QDir(settings_base_dir()).filePath(QStringLiteral("Microsoft/Windows/Start Menu/Programs/Startup")));
}

QString xdg_autostart_dir()
{
    // Relative values are invalid by the base-directory rules and are ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("autostart"));
}

QString _startup_dir()
{
    return native_startup_dir();
}

QString _launcher_path()
{
    return QDir::toNativeSeparators(
        QDir(_startup_dir()).filePath(QLatin1String(APP_NAME) + QLatin1String(launcher_suffix())));
}

QString _executable_path()
{
    QString path;
    if (QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    else
        path = running_executable_path();
    if (path.isEmpty())
        throw std::runtime_error("cannot tell the path of the running program");
    return QDir::toNativeSeparators(path);
}

QString _project_dir()
{
    // The program has no package folder beside it: the launcher starts it in its own folder.
    const QString dir = QFileInfo(_executable_path()).canonicalPath();
    if (dir.isEmpty())
        throw std::runtime_error("cannot tell the folder of the running program");
    return QDir::toNativeSeparators(dir);
}

bool is_enabled()
{
    return QFileInfo::exists(_launcher_path());
}

void set_enabled(bool enable)
{
    if (enable) {
        const QString dir = _startup_dir();
        if (!QDir().mkpath(dir))
            throw std::runtime_error(QStringLiteral("cannot create the folder '%1'").arg(dir).toStdString());
        const QByteArray text = native_launcher_text(_executable_path(), _project_dir());
        // Written in place, not through a temporary file: a temporary left behind in the
        // Startup folder would itself be opened at every sign-in.
        QFile file(_launcher_path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() ||
            !file.flush())
            throw std::runtime_error(QStringLiteral("cannot write '%1': %2")
                                         .arg(file.fileName(), file.errorString())
                                         .toStdString());
        return;
    }
    try {
        QFile file(_launcher_path());
        if (!QFileInfo::exists(file.fileName()))
            return;
        if (!file.remove())
            throw std::runtime_error(QStringLiteral("cannot remove '%1': %2")
                                         .arg(file.fileName(), file.errorString())
                                         .toStdString());
    } catch (const std::exception& e) {
        console_line("startup", QStringLiteral("failed to remove launcher: %1").arg(QString::fromUtf8(e.what())));
    }
}

}  // namespace talvoro
