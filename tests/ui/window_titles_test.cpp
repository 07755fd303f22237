// On a real X server: the titles that the window system is given for the three windows, read back
// from the X server, each naming the program once. With a window manager installed, its title
// bars are saved as screenshots.
#include "app_identity.h"
#include "controller_fixture.h"
#include "history.h"
#include "history_window.h"
#include "main_window.h"
#include "settings_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
// Xlib last: its macros (None, Bool, ...) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// The application as the program sets it up, before any window is made.
class App : public ::testing::Environment {
public:
    void SetUp() override
    {
        ui_app();
        set_application_identity();
    }
};
const auto* const APP = ::testing::AddGlobalTestEnvironment(new App);

// The title a window carries on the X server (_NET_WM_NAME, UTF-8), or nothing yet.
std::optional<QString> x_title(Window w)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<QString> title;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &n, &after, &data) == Success &&
        data && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
    if (data)
        XFree(data);
    XCloseDisplay(dpy);
    return title;
}

TEST(WindowTitles, EachWindowNamesTheProgramOnce)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X display (run through tests/support/desktop.sh)";
    TempAppData appdata;
    ScopedEnv autostart{"XDG_CONFIG_HOME", appdata.base()};
    QDir().mkpath(appdata.settings_dir());
    auto* config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
    auto* controller = leak(std::make_unique<Controller>(*config, scripted_parts(std::make_shared<Script>())));
    History history(QDir(appdata.settings_dir()).filePath("history.json"));
    history.add("Short note.");
    TestWindowManager wm{true};  // title bars, for the screenshots

    MainWindow home(*config, *controller);
    SettingsWindow settings(*config);
    HistoryWindow history_window(history);
    struct Case {
        const char* name;
        QWidget* window;
        QString title;
    };
    const Case cases[] = {{"home", &home, "Talvoro"},
                          {"settings", &settings, "Talvoro Settings"},
                          {"history", &history_window, "Talvoro \u2014 Transcription history"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.window->show();
        std::optional<QString> shown;
        ASSERT_TRUE(pump_until([&] {
            shown = x_title(static_cast<Window>(c.window->winId()));
            return shown.has_value();
        })) << "the window never got a title on the X server";
        EXPECT_EQ(shown->toStdString(), c.title.toStdString());
        if (wm.running()) {
            pump_for(400);  // the title bar is drawn
            const QRect top = QGuiApplication::primaryScreen()->geometry().adjusted(0, 0, 0, -500);
            save_screenshot(grab_screen(top), QStringLiteral("title-%1").arg(QLatin1String(c.name)));
        }
        c.window->hide();
    }
}

}  // namespace
