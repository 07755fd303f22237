// The real program on a private X display with a tray host: the first run opens the home
// window; closing it (as the window system asks) keeps the program in the tray and stores
// first_run_done, so the next run opens no window.
#include "polling.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
// Xlib last: its macros (None, Bool, ...) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "x_close.h"

using talvoro::test::eventually;
using talvoro::test::TempAppData;
using talvoro::test::tool_output;

namespace {

// Windows come and go while the tree is walked; a request about one that is gone is no failure.
int ignore_x_errors(Display*, XErrorEvent*)
{
    return 0;
}

class Desktop {
public:
    Desktop() : _dpy(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_errors); }
    ~Desktop()
    {
        if (_dpy)
            XCloseDisplay(_dpy);
    }
    bool ok() const { return _dpy != nullptr; }

    // The program's home window: a mapped top-level named "Talvoro" at least 520 pixels wide
    // (the tray icon and balloons are smaller).
    std::optional<Window> home_window()
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        std::optional<Window> found;
        if (!XQueryTree(_dpy, DefaultRootWindow(_dpy), &root, &parent, &children, &n))
            return found;
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(_dpy, children[i], &a) || a.map_state != IsViewable || a.width < 520 ||
                a.height < 300)
                continue;
            char* name = nullptr;
            if (XFetchName(_dpy, children[i], &name) && name) {
                if (std::string(name) == "Talvoro")
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // The program's icon docked in the tray host: a small window of the program's class inside
    // another client's window.
    std::optional<Window> tray_icon() { return _find_small(DefaultRootWindow(_dpy)); }

    // What the close button of a title bar does: ask the client to close the window.
    void request_close(Window w) { talvoro::test::request_close(_dpy, w); }

private:
    std::optional<Window> _find_small(Window w)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        std::optional<Window> found;
        if (!XQueryTree(_dpy, w, &root, &parent, &children, &n))
            return found;
        for (unsigned int i = 0; i < n && !found; ++i) {
            XWindowAttributes a{};
            XClassHint hint{};
            if (w != DefaultRootWindow(_dpy) && XGetWindowAttributes(_dpy, children[i], &a) &&
                a.map_state == IsViewable && a.width <= 64 && a.height <= 64 &&
                XGetClassHint(_dpy, children[i], &hint)) {
                if (hint.res_name && std::string(hint.res_name) == "talvoro")
                    found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            if (!found)
                found = _find_small(children[i]);
        }
        if (children)
            XFree(children);
        return found;
    }

    Display* _dpy;
};

class FirstRunBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X display with a tray host (run through tests/support/desktop.sh --tray)";
        ASSERT_TRUE(desktop.ok());
        const QString binary = qEnvironmentVariable("TALVORO_BINARY");
        ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", appdata.base());
        env.insert("XDG_CONFIG_HOME", appdata.base());
        env.insert("HF_HUB_CACHE", QDir(appdata.base()).filePath("hub"));
        env.insert("HF_ENDPOINT", "http://127.0.0.1:9");  // nothing listens: no download leaves the machine
        env.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(env);
        app.setProgram(binary);
    }
    void TearDown() override { stop(); }

    void start()
    {
        app.start();
        ASSERT_TRUE(app.waitForStarted());
    }
    void stop()
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }
    QString config_path() const { return QDir(appdata.settings_dir()).filePath("config.json"); }

    TempAppData appdata;
    Desktop desktop;
    QProcess app;
};

TEST_F(FirstRunBinary, HomeWindowOnTheFirstRunOnlyUntilItWasClosed)
{
    start();
    std::optional<Window> home;
    ASSERT_TRUE(eventually([&] { return (home = desktop.home_window()).has_value(); }))
        << "the first run shows no home window";
    EXPECT_FALSE(QFile::exists(config_path()));  // nothing stored before the window is closed

    desktop.request_close(*home);
    ASSERT_TRUE(eventually([&] { return !desktop.home_window(); })) << "the home window did not close";
    ASSERT_TRUE(eventually([&] { return QFile::exists(config_path()); }));
    const auto stored = nlohmann::json::parse(talvoro::test::read_file(config_path()).toStdString());
    EXPECT_EQ(stored["first_run_done"], true);
    QThread::msleep(300);
    EXPECT_EQ(app.state(), QProcess::Running) << "closing the home window ended the program";
    stop();

    start();
    // The tray comes up; the home window does not.
    EXPECT_FALSE(eventually([&] { return desktop.home_window().has_value(); }, 3));
    EXPECT_EQ(app.state(), QProcess::Running);
}

TEST_F(FirstRunBinary, QuitFromTheTrayMenuBeforeTheHomeWindowWasClosedKeepsTheFirstRun)
{
    start();
    ASSERT_TRUE(eventually([&] { return desktop.home_window().has_value(); }));
    std::optional<Window> icon;
    ASSERT_TRUE(eventually([&] { return (icon = desktop.tray_icon()).has_value(); })) << "no docked tray icon";
    // The context menu's last entry is Quit: open the menu on the icon, go up once, take it.
    // A menu that was not open yet swallows nothing harmful, so the gesture is repeated, each
    // time giving the menu longer to open, as a busy machine needs.
    int pause_ms = 400;
    eventually([&] {
        tool_output("xdotool", {"mousemove", "--window", QString::number(*icon), "8", "8", "click", "3"});
        QThread::msleep(static_cast<unsigned long>(pause_ms));
        pause_ms = std::min(2 * pause_ms, 3200);
        tool_output("xdotool", {"key", "Up", "Return"});
        return app.waitForFinished(700);
    });
    ASSERT_EQ(app.state(), QProcess::NotRunning) << "Quit did not end the program";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    if (QFile::exists(config_path())) {
        const auto stored = nlohmann::json::parse(talvoro::test::read_file(config_path()).toStdString());
        EXPECT_NE(stored.value("first_run_done", false), true);
    }
    start();
    EXPECT_TRUE(eventually([&] { return desktop.home_window().has_value(); }))
        << "the next run must open the home window again";
}

}  // namespace
