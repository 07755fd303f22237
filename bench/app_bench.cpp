// Figures of the real program on a headless desktop: start to tray icon, start to model ready,
// idle CPU over 10 s and peak memory with base.en loaded, and release to text for whole
// dictations (hotkey released with xdotool right after the speech or after a pause, text arriving
// in another program's window).
//   app_bench [--model ggml.bin] [--dictations N] [--idle-seconds S]
// Needs an X display with a tray host: run it through tests/support/desktop.sh --tray
// (bench/run_benches.sh does). It starts its own audio server and hub stand-in on 127.0.0.1.
// The model is served as "base.en": by default the base.en test model with every weight present
// and zero (write_resident_model in tests/support/whisper_fixtures.h), so that the memory figure
// counts the weights as a trained model's would. The dictations use a model that says a fixed
// sentence (write_parrot_model), so that text comes out.
#include "bench_support.h"
#include "e2e_support.h"
#include "hub_standin.h"
#include "whisper_fixtures.h"
#include "wav_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

using namespace talvoro;
using namespace talvoro::bench;
using namespace talvoro::e2e;

namespace {

// A window of the program's (WM_CLASS "talvoro") that the tray host has taken in: every other
// window of it is a child of the root, as nothing else reparents windows here.
bool tray_icon_docked(Display* d)
{
    std::vector<Window> stack{DefaultRootWindow(d)};
    while (!stack.empty()) {
        const Window w = stack.back();
        stack.pop_back();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n))
            continue;
        for (unsigned int i = 0; i < n; ++i) {
            XClassHint hint{};
            if (w != root && XGetClassHint(d, children[i], &hint)) {
                const bool ours = hint.res_name && QByteArray(hint.res_name) == "talvoro";
                XFree(hint.res_name);
                XFree(hint.res_class);
                if (ours) {
                    XFree(children);
                    return true;
                }
            }
            stack.push_back(children[i]);
        }
        if (children)
            XFree(children);
    }
    return false;
}

// utime + stime of a process, in seconds.
double cpu_seconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Run {
    QTemporaryDir appdata;
    AppProcess app;
    Clock::time_point started;
    double to_icon = -1, to_ready = -1;
};

QByteArray read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

bool is_ready(const QString& tooltip)
{
    static const QRegularExpression ready("\nModel '.*' ready \\(");
    return ready.match(tooltip).hasMatch();
}

// Starts the program with `cache` as its model cache and waits for the tray icon and "ready".
void start(Run& run, Display* d, const QString& endpoint, const QString& cache, const QString& model,
           const PrivatePulse& pulse)
{
    QDir().mkpath(run.appdata.filePath("Talvoro"));
    QFile config(run.appdata.filePath("Talvoro/config.json"));
    if (!config.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the settings");
    config.write(QJsonDocument(QJsonObject{{"model", model},
                                           {"first_run_done", true},
                                           {"play_sounds", false},
                                           {"record_mode", "push_to_talk"}})
                     .toJson());
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("APPDATA", run.appdata.path());
    env.insert("HF_HUB_CACHE", cache);
    env.insert("HF_ENDPOINT", endpoint);
    env.insert("TALVORO_ECHO_TOOLTIP", "1");
    pulse.add_client_env(env);
    run.started = Clock::now();
    run.app.start(env);
    while (ms_since(run.started) < 60000 && run.to_icon < 0) {
        if (tray_icon_docked(d))
            run.to_icon = ms_since(run.started);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (run.app.wait_tooltip(is_ready, 0, 120) < 0)
        throw std::runtime_error("the model never became ready:\n" + run.app.output().toStdString());
    run.to_ready = ms_since(run.started);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    const QString model_path = option(args, "--model", test_model("for-tests-ggml-base.en.bin"));
    const int dictations = std::max(1, option(args, "--dictations", "5").toInt());
    const int idle_s = std::max(1, option(args, "--idle-seconds", "10").toInt());
    for (const auto& [name, value] : {std::pair{"TALVORO_BINARY", TALVORO_BENCH_BINARY},
                                      std::pair{"TALVORO_E2E_TARGET", TALVORO_BENCH_TARGET},
                                      std::pair{"TALVORO_TEST_SUPPORT", TALVORO_BENCH_SUPPORT}})
        if (!qEnvironmentVariableIsSet(name))
            qputenv(name, value);
    const QString tiny = test_model("for-tests-ggml-tiny.en.bin");
    const QString vad = test_model("for-tests-silero-v6.2.0-ggml.bin");
    const QString jfk = test_data("jfk.wav");
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "app_bench: no X display (run it through tests/support/desktop.sh --tray)\n");
        return 2;
    }
    if (model_path.isEmpty() || tiny.isEmpty() || vad.isEmpty() || jfk.isEmpty()) {
        std::fprintf(stderr, "app_bench: needs the test models (tests/support/make_test_models.sh) and jfk.wav\n");
        return 2;
    }
    try {
        QTemporaryDir work;
        PrivatePulse pulse(work.filePath("pulse"));
        pulse.start();
        test::HubServer hub;
        QString served = model_path;
        if (QFileInfo(model_path).fileName().startsWith("for-tests-ggml-")) {
            served = work.filePath("base.en-resident.bin");
            test::write_resident_model(model_path, served, false);
        }
        const QByteArray model = read_all(served);
        hub.serve("ggerganov/whisper.cpp", "ggml-base.en.bin", model);
        hub.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", read_all(vad));
        const QString sentence = QStringLiteral("Hello from the parrot, grüß dich.");
        const QString parrot = work.filePath("parrot.bin");
        test::write_parrot_model(tiny, parrot, " " + sentence);
        hub.serve("ggerganov/whisper.cpp", "ggml-tiny.en.bin", read_all(parrot));
        const QString clip = work.filePath("clip.wav");
        test::write_wav(clip, test::cut_wav(test::read_wav(jfk), 0.0, 2.0));

        print_machine();
        std::printf("program: %s\n", TALVORO_BENCH_BINARY);
        std::printf("model: base.en = %s%s\n", qPrintable(describe_model(served)),
                    served == model_path ? "" : qPrintable(" (made from " + model_path + ": real shapes, every weight present and zero, 16-bit; the program makes its 8-bit file)"));

        // First start: empty cache, so the model is downloaded from the stand-in, then loaded.
        QTemporaryDir cache;
        double rss = -1, idle_cpu = -1;
        {
            Run run;
            start(run, d, hub.endpoint(), cache.path(), "base.en", pulse);
            std::printf("start to tray icon (first start):               %8.1f ms\n", run.to_icon);
            std::printf("start to model ready (download + load):         %8.1f ms\n", run.to_ready);
            const qint64 pid = run.app.process().processId();
            std::this_thread::sleep_for(std::chrono::seconds(2));  // the ready balloon and start-up settle
            const double cpu0 = cpu_seconds(pid);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(idle_s));
            idle_cpu = (cpu_seconds(pid) - cpu0) / (ms_since(t0) / 1000.0) * 100.0;
            rss = peak_rss_mib(pid);
        }
        std::printf("idle CPU over %d s with base.en loaded:           %8.2f %% of one core (clock tick %.2f %%)\n", idle_s,
                    idle_cpu, 100.0 / double(sysconf(_SC_CLK_TCK)) / idle_s);
        std::printf("peak RSS (VmHWM) with base.en loaded:           %8.1f MiB\n", rss);

        // Second start: the model comes from the cache.
        {
            Run run;
            start(run, d, hub.endpoint(), cache.path(), "base.en", pulse);
            std::printf("start to tray icon (model cached):              %8.1f ms\n", run.to_icon);
            std::printf("start to model ready (load from the cache):     %8.1f ms\n", run.to_ready);
        }

        // Whole dictations into another program's window.
        QTemporaryDir cache2;
        Run run;
        start(run, d, hub.endpoint(), cache2.path(), "tiny.en", pulse);
        TargetWindow target(work.filePath("target.txt"), QStringLiteral("copied before"));
        // Each series ends its dictations right after the clip, or after a pause, as a user who
        // reaches for the hotkey does (the program transcribes in that pause).
        int delivered = 0;
        for (const double pause_s : {0.0, 1.0}) {
            std::vector<double> release_to_text;
            for (int i = 0; i < dictations; ++i) {
                target.focus();
                const int from = static_cast<int>(run.app.tooltips().size());
                xdotool({"keydown", "ctrl+alt+w"});
                if (run.app.wait_tooltip([](const QString& t) { return t.startsWith("Talvoro - Recording..."); }, from, 20) < 0)
                    throw std::runtime_error("the hotkey did not start a recording:\n" + run.app.output().toStdString());
                pulse.play(clip);
                std::this_thread::sleep_for(std::chrono::duration<double>(pause_s));
                const QString expected = QString(sentence + " ").repeated(++delivered);
                // Push-to-talk: letting W go ends the recording (it goes first, as a hand lets go).
                const auto t0 = Clock::now();
                xdotool({"keyup", "w", "alt", "ctrl"});
                while (target.text() != expected && ms_since(t0) < 30000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (target.text() != expected)
                    throw std::runtime_error("the text did not arrive: " + target.text().toStdString());
                release_to_text.push_back(ms_since(t0));
                run.app.wait_tooltip([](const QString& t) { return t.startsWith("Talvoro - Ready"); }, from + 1, 20);
                std::this_thread::sleep_for(std::chrono::milliseconds(1700));  // the clipboard restore
            }
            std::printf("release to text in the target window, push-to-talk and paste, %d dictations of a %.1f s clip,\n"
                        "  released %.1f s after it (a model that says a fixed sentence; the keys let go with xdotool):\n"
                        "  median %.1f ms, max %.1f ms\n",
                        dictations, 2.0, pause_s, median(release_to_text),
                        *std::max_element(release_to_text.begin(), release_to_text.end()));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "app_bench: %s\n", e.what());
        XCloseDisplay(d);
        return 1;
    }
    XCloseDisplay(d);
    return 0;
}
