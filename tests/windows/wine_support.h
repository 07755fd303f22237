#pragma once
// The Windows package (build-windows/talvoro-windows-x64.zip, made by `scripts/setup.sh windows`)
// under Wine on the headless desktop. Every case unpacks the package and runs it in a Wine
// prefix of its own: a copy of one prefix that is booted once per test program, with the
// settings every case needs. Cases skip, with the reason, when there is no package or no Wine.
//
// Wine facts the helpers work with: a window of Wine's desktop process (explorer.exe) stands for
// the tray icon in the tray host; Qt variables must be set in the prefix's registry, as Wine
// drops QT_* from the Unix environment; keys reach the program's keyboard hook only while a Wine
// window has the X focus.
#include "e2e_support.h"
#include "hub_standin.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace talvoro::wine {

// A Unix path as the Windows program sees it through Wine's Z: drive.
QString windows_path(const QString& unix_path);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
// Where an X window is on the screen, or nothing when it is gone.
std::optional<Rect> geometry(const QString& window);
// The visible X windows whose name matches the regular expression, newest last.
QStringList visible_windows(const QString& name_regex);
// The visible windows named exactly `title` at least `min_width` pixels wide (a menu and a
// balloon are narrower than the program's windows).
QStringList windows_titled(const QString& title, int min_width);

// A click as a hand makes it: the button goes down, stays down for `hold_ms`, comes up.
// Wine takes a press and a release that arrive together as one, and the program then sees the
// click before the focus change the press caused.
void click(int x, int y, int button, int hold_ms);

// The id of the window of Wine's desktop process that the tray host holds (the docked icon),
// or empty.
QString docked_icon();

class WineCase : public ::testing::Test {
protected:
    void SetUp() override { prepare(QString()); }
    void TearDown() override;
    // Unpacks the package into `unpack_below`, a folder below the case's folder ("" for the
    // case's folder itself), and makes the case's prefix.
    void prepare(const QString& unpack_below);

    e2e::ToolResult wine_run(const QStringList& args, int timeout_ms = 120000);
    e2e::ToolResult wine_run(const QStringList& args, const QProcessEnvironment& with, int timeout_ms);

    // The user's folder in the prefix (drive_c/users/<name>), and %APPDATA%\Talvoro below it.
    QString profile_dir() const;
    QString settings_dir() const;
    QString startup_dir() const;  // the per-user Startup folder of the start menu

    // The hub stand-in serves `whisper` as the tiny.en model and the test models' voice-activity
    // model, and the program's cache is a new folder.
    void serve_models(test::HubServer& hub, const QByteArray& whisper);
    void serve_test_models(test::HubServer& hub);

    // The program as the user starts it, its console lines collected.
    void start_program(e2e::AppProcess& app) const;

    // Opens the tray icon's menu with a right click on the docked icon; returns the menu's
    // window, or empty when none opened after a few tries.
    QString open_tray_menu();
    // Clicks the menu's row `row` (0 the header, then the items; separators are thinner).
    void click_menu_row(const QString& menu, int row);

    QTemporaryDir dir;
    QString wine;
    QString exe;
    QString package_dir;
    QProcessEnvironment env;
};

// A case that runs the program on the desktop: it skips without the X tools it needs or the
// test models, and prints the program's output when it failed.
class WineProgramCase : public WineCase {
protected:
    void SetUp() override { prepare_program({"xdotool", "xwininfo"}); }
    void TearDown() override;
    void prepare_program(const QStringList& tools, const QString& unpack_below = {});
    // Whether `app` said that the tiny.en model is ready within a few minutes.
    static bool model_ready(e2e::AppProcess& app);

    test::HubServer hub;
    e2e::AppProcess app;
};

// The rows of the tray menu, top to bottom, as they are clicked.
enum MenuRow { HEADER = 0, OPEN = 1, TOGGLE = 2, HISTORY = 3, SETTINGS = 4, QUIT = 5 };

}  // namespace talvoro::wine
