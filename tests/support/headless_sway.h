#pragma once
// A real Wayland compositor for the tests: sway on its headless backend with a private runtime
// folder, swaymsg to ask it, grim to read its screen, and foot as a Wayland window with the focus.
#include "end_process.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace talvoro::test {

class HeadlessSway {
public:
    // The tools this needs that are not installed, or "".
    static QString missing_tools()
    {
        QStringList missing;
        for (const char* tool : {"sway", "swaymsg", "grim", "foot"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing << QLatin1String(tool);
        return missing.isEmpty() ? QString() : QStringLiteral("needs ") + missing.join(QStringLiteral(", "));
    }

    // Throws when the compositor does not come up.
    HeadlessSway()
    {
        QFile::setPermissions(_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString config = _runtime.filePath(QStringLiteral("config"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write sway's config");
        file.write("xwayland disable\noutput * resolution 1280x720 bg #203040 solid_color\n");
        file.close();
        _env = QProcessEnvironment::systemEnvironment();
        _env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        _env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        _env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        _env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        _env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        _env.remove(QStringLiteral("DISPLAY"));
        _sway.setProcessEnvironment(_env);
        _sway.setProcessChannelMode(QProcess::MergedChannels);
        // Ends with the test program, also one that is killed. Sway refuses to run as root (it
        // could take root back after dropping it), so a root test runs it as nobody.
        QStringList args{QStringLiteral("--pdeathsig"), QStringLiteral("KILL")};
        if (::geteuid() == 0) {
            if (::chown(_runtime.path().toLocal8Bit().constData(), NOBODY, NOBODY) != 0)
                throw std::runtime_error("cannot give the runtime folder to nobody");
            args << QStringLiteral("--reuid=%1").arg(NOBODY) << QStringLiteral("--regid=%1").arg(NOBODY)
                 << QStringLiteral("--clear-groups");
        }
        _sway.start(QStringLiteral("setpriv"), args + QStringList{QStringLiteral("--"), QStringLiteral("sway"),
                                                                  QStringLiteral("-c"), config});
        for (int i = 0; i < 200 && (socket().isEmpty() || ipc_socket().isEmpty()); ++i)
            QThread::msleep(25);
        if (socket().isEmpty() || ipc_socket().isEmpty())
            throw std::runtime_error("sway did not start: " + _sway.readAll().toStdString());
        _env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket());
        _env.insert(QStringLiteral("SWAYSOCK"), ipc_socket());
    }
    ~HeadlessSway()
    {
        for (QProcess* p : {&_window, &_sway})
            end_process(*p);
    }
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    // The Wayland clients' environment.
    const QProcessEnvironment& env() const { return _env; }
    QString runtime_dir() const { return _runtime.path(); }
    QString socket() const
    {
        return QFileInfo::exists(_runtime.filePath(QStringLiteral("wayland-1"))) ? QStringLiteral("wayland-1") : QString();
    }

    // Starts foot and waits until it has the focus; false when it never gets it.
    bool start_focused_window()
    {
        _window.setProcessEnvironment(_env);
        // A terminal that draws nothing after its first frame: no prompt, no output.
        _window.start(QStringLiteral("foot"),
                      {QStringLiteral("--app-id=talvoro-target"), QStringLiteral("sleep"), QStringLiteral("3600")});
        for (int i = 0; i < 200; ++i) {
            if (focused_app() == QLatin1String("talvoro-target"))
                return true;
            QThread::msleep(25);
        }
        return false;
    }

    // The app_id of the window that has the keyboard focus, or "".
    QString focused_app() const
    {
        const QByteArray tree = swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")});
        std::optional<QString> found;
        const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
            if (node.value(QStringLiteral("focused")).toBool())
                found = node.value(QStringLiteral("app_id")).toString();
            for (const char* children : {"nodes", "floating_nodes"})
                for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                    walk(child.toObject());
        };
        walk(QJsonDocument::fromJson(tree).object());
        return found.value_or(QString());
    }

    // The whole screen as the compositor shows it.
    QImage screenshot() const
    {
        QProcess grim;
        grim.setProcessEnvironment(_env);
        grim.start(QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
        grim.waitForFinished(10000);
        QImage shot;
        shot.loadFromData(grim.readAllStandardOutput(), "PPM");
        return shot.convertToFormat(QImage::Format_RGB32);
    }

private:
    static constexpr unsigned NOBODY = 65534;

    QString ipc_socket() const
    {
        const QStringList found =
            QDir(_runtime.path()).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System | QDir::Files | QDir::Hidden);
        return found.isEmpty() ? QString() : _runtime.filePath(found.first());
    }
    QByteArray swaymsg(const QStringList& args) const
    {
        QProcess msg;
        msg.setProcessEnvironment(_env);
        msg.start(QStringLiteral("swaymsg"), args);
        msg.waitForFinished(5000);
        return msg.readAllStandardOutput();
    }

    QTemporaryDir _runtime;
    QProcessEnvironment _env;
    QProcess _sway;
    QProcess _window;
};

}  // namespace talvoro::test
