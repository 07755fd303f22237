#pragma once
// The Debian package under test (TALVORO_DEB, packed by the deb_build test), unpacked into a
// throwaway root as dpkg would install it, and the tools that look at it.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace talvoro::test {

struct ToolRun {
    int code = -1;
    QString out;  // standard output and error together, for the failure message
};

inline ToolRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit)
        return {-1, QString::fromUtf8(p.readAll()) + QStringLiteral(" (did not finish)")};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

inline QString deb_file() { return qEnvironmentVariable("TALVORO_DEB"); }
inline QString app_id() { return qEnvironmentVariable("TALVORO_APP_ID"); }
inline QString project_version() { return qEnvironmentVariable("TALVORO_VERSION"); }

// Unpacks the package below `parent`, in a folder whose name has a space: the installed program
// must not care where it is. Returns the root, or an empty string after a failure.
inline QString unpack_deb(const QString& parent, QString* why)
{
    const QString root = QDir(parent).filePath(QStringLiteral("installed root"));
    const ToolRun x = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_file(), root});
    if (x.code != 0) {
        *why = deb_file() + QStringLiteral(" (made by the deb_build test): ") + x.out;
        return {};
    }
    return root;
}

}  // namespace talvoro::test
