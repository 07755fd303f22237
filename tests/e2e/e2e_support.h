#pragma once
// The pieces of a headless desktop that the end-to-end tests drive: a private audio server with
// a virtual microphone, the target window that receives the text, the real program with its
// console lines, and the X tools that press keys and read the clipboard.
//
// The X display and the tray host come from tests/support/desktop.sh, which runs the test.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <optional>
#include <vector>

namespace talvoro::e2e {

struct ToolResult {
    int code = -1;  // -1: did not start or did not end in time
    QString out;
    QString err;
};

ToolResult run_tool(const QString& program, const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeout_ms = 20000);

// Polls `probe` every 50 ms for up to `seconds`.
template <typename Probe>
bool eventually(Probe probe, double seconds)
{
    const int rounds = static_cast<int>(seconds * 20);
    for (int i = 0; i < rounds; ++i) {
        if (probe())
            return true;
        QThread::msleep(50);
    }
    return probe();
}

QString support_dir();  // tests/support (pulse.sh)

// X tools: keys go to the X server as a real keyboard's would (XTest).
void xdotool(const QStringList& args);
// The clipboard's text as another application would paste it, or none when nothing is on it.
std::optional<QString> clipboard_text();

// A private PulseAudio server (tests/support/pulse.sh) in `dir`: a null sink whose monitor is
// the default source, so whatever play() plays is what the program records, in real time.
class PrivatePulse {
public:
    explicit PrivatePulse(QString dir);
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    void start();  // throws when the server does not come up
    void stop();   // the server and its silent stream; exactly the processes start() recorded
    bool running() const { return _running; }
    void play(const QString& wav) const;  // returns when the file has played
    // The recording streams open on the server ("pactl list short source-outputs").
    QString source_outputs() const;
    void add_client_env(QProcessEnvironment& env) const;

private:
    QString _dir;
    bool _running = false;
};

// The focused application the user dictates into (talvoro_e2e_target).
class TargetWindow {
public:
    // `clipboard`: the text it puts on the clipboard at start. Every later clipboard text is
    // logged; clipboard_log() returns them in order. `on_wayland`: a window of the Wayland
    // compositor that WAYLAND_DISPLAY names (tests/support/sway.sh) instead of an X one.
    TargetWindow(const QString& out_file, const QString& clipboard, bool on_wayland = false);
    ~TargetWindow();
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    QString text() const;  // everything that arrived so far
    QStringList clipboard_log() const;
    QStringList key_log() const;  // "press W", "release Ctrl", ... for every key event it got
    void focus();          // gives it the keyboard focus again
    QString window_id() const { return _id; }

private:
    QString _out;
    QString _log;
    QString _keys;
    QString _id;
    bool _on_wayland = false;
    QProcess _proc;
};

// A screenshot of the whole screen into TALVORO_E2E_SCREENSHOTS/{name}.png, when that is set.
void screenshot(const QString& name);

// Why the end-to-end tests cannot run here (no X display, one of `tools` not installed), or ""
// when they can.
QString missing_for_e2e(const QStringList& tools);

// The processes that serve the clipboard of a program that has ended, started by a test's program
// (whose settings are under `appdata`).
std::vector<QString> clipboard_holders(const QString& appdata);

// The Wayland clipboard's text as another client reads it (wl-paste), or none when it holds none;
// and a text put there by another client (wl-copy, which serves it until something replaces it).
std::optional<QString> wayland_clipboard_text();
void wayland_copy(const QString& text);

// The real program's environment: settings under `appdata`, the model cache `cache`, the hub at
// `endpoint`, no token and no offline switch, and the tooltip echo on.
QProcessEnvironment program_env(const QString& appdata, const QString& cache, const QString& endpoint);

// The real program. Its console lines are collected; with TALVORO_ECHO_TOOLTIP=1 it writes
// "[tooltip] ..." after every change of the tray tooltip and "[info] ..." for every info message.
class AppProcess {
public:
    ~AppProcess();
    // `program`: what runs the program, TALVORO_BINARY when empty (wine for the Windows package,
    // with the executable as the first argument).
    void start(const QProcessEnvironment& env, const QStringList& args = {}, const QString& program = {});

    // Reads what the program has written so far, waiting up to `ms` for more.
    void pump(int ms = 50);
    // Waits until a console line with the prefix (such as "[tooltip] ") at an index >= `from`
    // satisfies `match`; returns its index among the lines with that prefix, or -1.
    int wait_line(const QString& prefix, const std::function<bool(const QString&)>& match, int from, double seconds);
    int wait_tooltip(const std::function<bool(const QString&)>& match, int from, double seconds)
    {
        return wait_line(QStringLiteral("[tooltip] "), match, from, seconds);
    }
    int wait_info(const std::function<bool(const QString&)>& match, int from, double seconds)
    {
        return wait_line(QStringLiteral("[info] "), match, from, seconds);
    }
    // The lines with the prefix, prefix removed; a tooltip's escaped line breaks made real.
    std::vector<QString> lines(const QString& prefix) const;
    std::vector<QString> tooltips() const { return lines(QStringLiteral("[tooltip] ")); }
    std::vector<QString> infos() const { return lines(QStringLiteral("[info] ")); }
    QString output() const { return _out + QStringLiteral("\n-- stderr --\n") + _err; }

    QProcess& process() { return _proc; }
    // Ends the program if it still runs; true when it had already ended by itself.
    bool finish(int ms);

private:
    QProcess _proc;
    QString _out;
    QString _err;
    QString _partial;
    std::vector<QString> _lines;
};

}  // namespace talvoro::e2e
