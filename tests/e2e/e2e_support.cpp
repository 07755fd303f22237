#include "e2e_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <stdexcept>

namespace talvoro::e2e {

namespace {
QString unescape(const QString& line)
{
    QString out;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == QLatin1Char('\\') && i + 1 < line.size()) {
            out += line[i + 1] == QLatin1Char('n') ? QLatin1Char('\n') : line[i + 1];
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}
}  // namespace

ToolResult run_tool(const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeout_ms)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ToolResult r;
    // Returning here leaves code at its initial -1, so callers need only test for a nonzero code.
    if (!p.waitForStarted(5000)) {
        r.err = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeout_ms)) {
        // The wait after the kill lets the process be reaped before p is destroyed. Output
        // gathered so far is dropped and err holds only the timeout message.
        p.kill();
        p.waitForFinished(2000);
        r.err = program + QStringLiteral(" did not end in time");
        return r;
    }
    // A crash also gives -1, but unlike the early returns it keeps what the tool printed.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString support_dir() { return qEnvironmentVariable("TALVORO_TEST_SUPPORT"); }

void xdotool(const QStringList& args)
{
    const ToolResult r = run_tool(QStringLiteral("xdotool"), args);
    if (r.code != 0)
        throw std::runtime_error(("xdotool " + args.join(' ') + " failed: " + r.err).toStdString());
}

std::optional<QString> clipboard_text()
{
    const ToolResult r = run_tool(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
    if (r.code != 0)
        return std::nullopt;
    return r.out;
}

// ---- audio server ---------------------------------------------------------------------------

PrivatePulse::PrivatePulse(QString dir) : _dir(std::move(dir)) {}

// stop() does not look at _running, so the script's stop also runs when start() threw or was never
// called.
PrivatePulse::~PrivatePulse() { stop(); }

void PrivatePulse::start()
{
    const ToolResult r = run_tool(support_dir() + QStringLiteral("/pulse.sh"),
                                  {"start", _dir, "--owner", QString::number(QCoreApplication::applicationPid())});
    if (r.code != 0)
        throw std::runtime_error(("the private audio server did not start: " + r.err).toStdString());
    _running = true;
}

void PrivatePulse::stop()
{
    run_tool(support_dir() + QStringLiteral("/pulse.sh"), {"stop", _dir});
    _running = false;
}

void PrivatePulse::play(const QString& wav) const
{
    // Playback takes as long as the recording, so the limit is raised from the default 20 s to 60
    // s; a longer file would be cut off and throw.
    const ToolResult r = run_tool(support_dir() + QStringLiteral("/pulse.sh"), {"play", _dir, wav}, QProcessEnvironment::systemEnvironment(), 60000);
    if (r.code != 0)
        throw std::runtime_error(("playing into the virtual microphone failed: " + r.err).toStdString());
}

void PrivatePulse::add_client_env(QProcessEnvironment& env) const
{
    const ToolResult r = run_tool(support_dir() + QStringLiteral("/pulse.sh"), {"env", _dir});
    // Only the first equals sign separates name from value: "A=b=c" sets A to "b=c".
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        env.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

QString PrivatePulse::source_outputs() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    add_client_env(env);
    return run_tool(QStringLiteral("pactl"), {"list", "short", "source-outputs"}, env).out;
}

// ---- target window --------------------------------------------------------------------------

TargetWindow::TargetWindow(const QString& out_file, const QString& clipboard, bool on_wayland)
    : _out(out_file), _log(out_file + QStringLiteral(".clipboard")), _keys(out_file + QStringLiteral(".keys")),
      _on_wayland(on_wayland)
{
    QStringList args{"--out", out_file, "--clipboard-log", _log, "--key-log", _keys};
    if (!clipboard.isNull())
        args << "--clipboard" << clipboard;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", on_wayland ? "wayland" : "xcb");
    _proc.setProcessEnvironment(env);
    _proc.start(qEnvironmentVariable("TALVORO_E2E_TARGET"), args);
    if (!_proc.waitForStarted(5000))
        throw std::runtime_error("the target window did not start: " + _proc.errorString().toStdString());
    QString line;
    const bool ready = eventually(
        [&] {
            _proc.waitForReadyRead(50);
            line += QString::fromUtf8(_proc.readAllStandardOutput());
            return line.contains(QLatin1Char('\n'));
        },
        60);
    if (!ready || !line.startsWith(QLatin1String("ready ")))
        throw std::runtime_error("the target window did not report ready: " + line.toStdString() +
                                 QString::fromUtf8(_proc.readAllStandardError()).toStdString());
    _id = line.section(QLatin1Char(' '), 1).trimmed();
}

TargetWindow::~TargetWindow()
{
    // Asks politely first and kills only after 3 s.
    if (_proc.state() != QProcess::NotRunning) {
        _proc.terminate();
        if (!_proc.waitForFinished(3000)) {
            _proc.kill();
            _proc.waitForFinished(3000);
        }
    }
}

QString TargetWindow::text() const
{
    QFile f(_out);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList TargetWindow::clipboard_log() const
{
    QFile f(_log);
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and "", and the last part goes. An empty file still splits
    // into one part, so there is always one to remove. Empty entries in between are kept, and a
    // line still being written is left out until its break arrives.
    lines.removeLast();  // after the last line break
    for (const QString& line : lines)
        out << unescape(line);
    return out;
}

QStringList TargetWindow::key_log() const
{
    QFile f(_keys);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TargetWindow::focus()
{
    if (!_on_wayland) {
        xdotool({"windowfocus", "--sync", _id});
        return;
    }
    const ToolResult r = run_tool(QStringLiteral("swaymsg"), {"[title=\"^talvoro-e2e-target$\"] focus"});
    if (r.code != 0)
        throw std::runtime_error(("swaymsg focus failed: " + r.out + r.err).toStdString());
}

std::vector<QString> clipboard_holders(const QString& appdata)
{
    std::vector<QString> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().split('\0').contains("--hold-clipboard"))
            continue;
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(("APPDATA=" + appdata).toUtf8()))
            found.push_back(pid);
    }
    return found;
}

std::optional<QString> wayland_clipboard_text()
{
    const ToolResult r = run_tool(QStringLiteral("wl-paste"), {"--no-newline"});
    if (r.code != 0)
        return std::nullopt;
    return r.out;
}

void wayland_copy(const QString& text)
{
    const ToolResult r = run_tool(QStringLiteral("wl-copy"), {"--", text});
    if (r.code != 0)
        throw std::runtime_error(("wl-copy failed: " + r.err).toStdString());
}

void screenshot(const QString& name)
{
    const QString dir = qEnvironmentVariable("TALVORO_E2E_SCREENSHOTS");
    // Without a directory this does nothing, and a failed capture is ignored, so screenshots
    // cannot fail a test.
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return;
    run_tool(qEnvironmentVariable("TALVORO_E2E_TARGET"), {"--screenshot", QDir(dir).filePath(name + ".png")});
}

// ---- the program ----------------------------------------------------------------------------

QString missing_for_e2e(const QStringList& tools)
{
    if (qEnvironmentVariable("DISPLAY").isEmpty())
        return QStringLiteral("needs an X display with a tray host (run through tests/support/desktop.sh --tray)");
    for (const QString& tool : tools)
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return QStringLiteral("needs %1 (scripts/install_deps.sh installs it)").arg(tool);
    return {};
}

QProcessEnvironment program_env(const QString& appdata, const QString& cache, const QString& endpoint)
{
    // Starts from the test's own environment, so values set on the host must be removed or
    // overwritten here to keep them from reaching the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("HF_HOME");
    env.remove("HF_TOKEN");
    env.remove("HF_HUB_OFFLINE");
    env.insert("APPDATA", appdata);
    env.insert("HF_HUB_CACHE", cache);
    env.insert("HF_ENDPOINT", endpoint);
    env.insert("TALVORO_ECHO_TOOLTIP", "1");
    return env;
}

// A wait of 0 ms means a program still running is killed at once.
AppProcess::~AppProcess() { finish(0); }

void AppProcess::start(const QProcessEnvironment& env, const QStringList& args, const QString& program)
{
    _proc.setProcessEnvironment(env);
    _proc.start(program.isEmpty() ? qEnvironmentVariable("TALVORO_BINARY") : program, args);
    if (!_proc.waitForStarted(10000))
        throw std::runtime_error("talvoro did not start: " + _proc.errorString().toStdString());
}

void AppProcess::pump(int ms)
{
    // Once the program has ended there is nothing to wait for, but output still buffered is read
    // below.
    if (_proc.state() == QProcess::Running)
        _proc.waitForReadyRead(ms);
    _err += QString::fromUtf8(_proc.readAllStandardError());
    const QString more = QString::fromUtf8(_proc.readAllStandardOutput());
    _out += more;
    _partial += more;
    qsizetype nl;
    // Moves whole lines out and keeps the unfinished tail for the next call. With "ab\r\ncd", nl
    // is 3 and end is 2: "ab" is stored, four characters go and "cd" stays.
    while ((nl = _partial.indexOf(QLatin1Char('\n'))) >= 0) {
        // A Windows program's console lines end in CR LF.
        const qsizetype end = nl > 0 && _partial.at(nl - 1) == QLatin1Char('\r') ? nl - 1 : nl;
        _lines.push_back(_partial.left(end));
        _partial.remove(0, nl + 1);
    }
}


// Lines are only ever appended, so an index into this list stays valid for later calls with the
// same prefix.
std::vector<QString> AppProcess::lines(const QString& prefix) const
{
    std::vector<QString> out;
    for (const QString& l : _lines)
        if (l.startsWith(prefix))
            out.push_back(unescape(l.mid(prefix.size())));
    return out;
}

int AppProcess::wait_line(const QString& prefix, const std::function<bool(const QString&)>& match, int from,
                          double seconds)
{
    int found = -1;
    eventually(
        [&] {
            pump();
            const std::vector<QString> all = lines(prefix);
            for (int i = std::max(from, 0); i < static_cast<int>(all.size()); ++i)
                if (match(all[static_cast<std::size_t>(i)])) {
                    found = i;
                    return true;
                }
            // Stops polling early once the program has ended; found is still -1, so the caller
            // sees a failure. The output pumped in this round has already been searched.
            return _proc.state() == QProcess::NotRunning;
        },
        seconds);
    return found;
}

bool AppProcess::finish(int ms)
{
    if (_proc.state() == QProcess::NotRunning)
        return true;
    const bool ended = _proc.waitForFinished(ms);
    if (!ended) {
        _proc.kill();
        _proc.waitForFinished(5000);
    }
    // Collects what was written before the end, so that lines() and output() include it.
    pump(0);
    return ended;
}

}  // namespace talvoro::e2e
