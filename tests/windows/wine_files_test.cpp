// The files of the Windows package under Wine: the settings file that the settings window and
// the first run save (its bytes with Windows line ends), the sign-in launcher that the settings
// window writes and removes and that Windows Script Host runs from a folder with letters outside
// ASCII, a settings folder below such letters, and the pipe through which a second start reaches
// the first.
#include "hub_standin.h"
#include "json_text.h"
#include "config.h"
#include "test_support.h"
#include "wine_support.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>
// Xlib last: its macros (None, Bool, ...) clash with the headers above.
#include "x_close.h"

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::wine::geometry;
using talvoro::wine::visible_windows;
using talvoro::wine::windows_titled;

namespace {

const QString PROMPT = QStringLiteral("Zo\u00eb \u2713");
const QString PACKAGE_FOLDER = QStringLiteral("Jos\u00e9 Zo\u00eb");

// config.json as the program writes it on Windows: the program's writer's bytes for what the
// file holds, two spaces per level, everything outside ASCII escaped, lines ending in CR LF and
// none after the closing brace; every setting there, in the order of the defaults.
void expect_config_bytes(const QByteArray& bytes)
{
    const Json parsed = parse_json_strict(bytes);
    ASSERT_TRUE(parsed.is_object()) << bytes.toStdString();
    EXPECT_EQ(bytes, write_json(parsed, JsonStyle{2, true}).replace("\n", "\r\n"));
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n')) << "a line end without CR";
    EXPECT_FALSE(bytes.endsWith('\n'));
    for (const char c : bytes)
        ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << "a byte outside ASCII";
    std::vector<std::string> keys, default_keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        keys.push_back(it.key());
    for (auto it = DEFAULTS().begin(); it != DEFAULTS().end(); ++it)
        default_keys.push_back(it.key());
    EXPECT_EQ(keys, default_keys);
    EXPECT_TRUE(bytes.contains("  \"initial_prompt\": \"Zo\\u00eb \\u2713\",\r\n")) << bytes.toStdString();
}

class WineFiles : public wine::WineProgramCase {
protected:
    void SetUp() override
    {
        prepare_program({"xdotool", "xwininfo"}, PACKAGE_FOLDER);
        if (IsSkipped() || HasFatalFailure())
            return;
        serve_test_models(hub);
    }

    void write_config(const QString& settings, const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(settings));
        test::write_file(settings + QStringLiteral("/config.json"), bytes);
    }

    // Opens the settings window from the tray menu, turns the start-at-sign-in box over with the
    // keyboard (it is the twelfth stop after the model box, which has the focus when the window
    // opens: processing, microphone, hotkey, record mode, insert via, vocabulary hint, and the
    // boxes trim silence, trailing space, restore clipboard, sounds, overlay; the language box is
    // off for an English-only model) and saves with Enter.
    void toggle_start_at_sign_in()
    {
        const QString menu = open_tray_menu();
        ASSERT_FALSE(menu.isEmpty()) << "no tray menu opened";
        click_menu_row(menu, wine::SETTINGS);
        QStringList settings;
        ASSERT_TRUE(eventually([&] { return !(settings = windows_titled(QStringLiteral("Talvoro Settings"), 400)).isEmpty(); }, 30))
            << "no settings window";
        // A click on the window's left margin gives it the X focus without touching a control.
        const std::optional<wine::Rect> at = geometry(settings.last());
        ASSERT_TRUE(at.has_value());
        wine::click(at->x + 4, at->y + at->height / 3, 1, 100);
        QStringList keys;
        for (int i = 0; i < 12; ++i)
            keys << QStringLiteral("Tab");
        keys << QStringLiteral("space");
        e2e::xdotool(QStringList{"key", "--delay", "80"} + keys);
        e2e::xdotool({"key", "Return"});
        EXPECT_TRUE(eventually([&] { return windows_titled(QStringLiteral("Talvoro Settings"), 400).isEmpty(); }, 30))
            << "the settings window did not close on Enter";
    }

};

TEST_F(WineFiles, TheSettingsWindowWritesTheSignInLauncherThatWindowsScriptHostRunsAndRemovesIt)
{
    write_config(settings_dir(),
                 QStringLiteral("{\"model\": \"tiny.en\", \"first_run_done\": true, \"initial_prompt\": \"%1\"}").arg(PROMPT).toUtf8());
    start_program(app);
    ASSERT_TRUE(eventually([] { return !wine::docked_icon().isEmpty(); }, 120)) << "the tray icon never docked";
    ASSERT_TRUE(model_ready(app)) << "the model never became ready";

    const QString launcher = startup_dir() + QStringLiteral("/Talvoro.vbs");
    ASSERT_FALSE(QFileInfo::exists(launcher));
    toggle_start_at_sign_in();
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(launcher); }, 30)) << "no launcher in " << startup_dir().toStdString();

    // The settings as saved: the box that was turned over and nothing else.
    const QByteArray config = test::read_file(settings_dir() + QStringLiteral("/config.json"));
    expect_config_bytes(config);
    const Json saved = parse_json_strict(config);
    EXPECT_EQ(saved["launch_at_startup"], Json(true));
    for (const char* key : {"vad_filter", "trailing_space", "restore_clipboard", "play_sounds", "show_overlay"})
        EXPECT_EQ(saved[key], Json(true)) << key;
    EXPECT_EQ(saved["save_transcripts"], Json(false));

    // The launcher: UTF-16 LE after its byte-order mark, three lines ending in CR LF, the paths
    // through the Z: drive with their backslashes doubled, the program started hidden.
    const QByteArray bytes = test::read_file(launcher);
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE")) << bytes.toHex().toStdString();
    const QString text = QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    const auto doubled = [](const QString& unix_path) {
        return wine::windows_path(unix_path).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    };
    const QString folder = QDir(package_dir).filePath(QStringLiteral("talvoro"));
    EXPECT_EQ(text, QStringLiteral("Set sh = CreateObject(\"WScript.Shell\")\r\n"
                                   "sh.CurrentDirectory = \"%1\"\r\n"
                                   "sh.Run \"\"\"%2\"\" -m talvoro\", 0, False\r\n")
                        .arg(doubled(folder), doubled(folder + QStringLiteral("/talvoro.exe"))));

    // Windows Script Host at sign-in. Wine's script host reads every script in the ANSI code
    // page, byte-order mark or not (Windows' reads UTF-16 after the mark), so the launcher as
    // written starts nothing under Wine: its script engine finds the mark's two bytes as the
    // first word of the script. The same text in the ANSI code page, where this folder's letters
    // exist, is what Wine can run: it starts the program from the folder with those letters.
    app.process().kill();
    app.finish(10000);
    ASSERT_TRUE(eventually([] { return wine::docked_icon().isEmpty(); }, 60)) << "the tray icon stayed";
    QProcessEnvironment traced = env;
    traced.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("fixme+vbscript"));
    const e2e::ToolResult as_written = wine_run({"wscript", wine::windows_path(launcher)}, traced, 120000);
    const bool started_as_written = eventually([] { return !wine::docked_icon().isEmpty(); }, 15);
    RecordProperty("launcher_as_written_started", started_as_written ? "yes" : "no");
    if (!started_as_written) {
        EXPECT_TRUE(as_written.err.contains(QLatin1String("\\00ff\\00fe"))) << as_written.err.toStdString();
    }
    e2e::run_tool(QStringLiteral("wineserver"), {"-k"}, env, 60000);
    ASSERT_TRUE(eventually([] { return wine::docked_icon().isEmpty(); }, 60));

    const QString ansi = dir.filePath(QStringLiteral("ansi-launcher.vbs"));
    QStringEncoder to_ansi("windows-1252");
    ASSERT_TRUE(to_ansi.isValid());
    test::write_file(ansi, to_ansi(text));
    const e2e::ToolResult ran = wine_run({"wscript", wine::windows_path(ansi)}, 120000);
    EXPECT_EQ(ran.code, 0) << ran.err.toStdString();
    EXPECT_TRUE(eventually([] { return !wine::docked_icon().isEmpty(); }, 120)) << "the launcher's text started nothing";

    // Turned off in the settings window of the program the launcher started, the launcher goes.
    toggle_start_at_sign_in();
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(launcher); }, 30)) << "the launcher stayed";
    EXPECT_EQ(parse_json_strict(test::read_file(settings_dir() + QStringLiteral("/config.json")))["launch_at_startup"],
              Json(false));
}

// The one-copy pipe admits the user only and either end checks the other's user by its process:
// a second start of the same user reaches the first and is answered, and so is the command line
// that drives it (which fails at once while no copy runs).
TEST_F(WineFiles, ASecondStartReachesTheFirstCopyThroughItsPipe)
{
    write_config(settings_dir(), QByteArray("{\"model\": \"tiny.en\", \"first_run_done\": true}"));
    EXPECT_EQ(wine_run({exe, "--history"}).code, 1) << "a command with no copy running";
    start_program(app);
    ASSERT_TRUE(eventually([] { return !wine::docked_icon().isEmpty(); }, 120)) << "the tray icon never docked";
    e2e::AppProcess second;
    start_program(second);
    ASSERT_TRUE(second.finish(120000)) << "the second copy kept running";
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_GE(second.wait_line("[startup] ", [](const QString& l) { return l == "Talvoro is already running; its window is shown instead"; }, 0, 1), 0)
        << second.output().toStdString();
    EXPECT_EQ(app.process().state(), QProcess::Running);
    const e2e::ToolResult history = wine_run({exe, "--history"});
    EXPECT_EQ(history.code, 0) << history.err.toStdString();
    EXPECT_TRUE(eventually([] { return !windows_titled(QStringLiteral("Talvoro \u2014 Transcription history"), 300).isEmpty(); }, 60))
        << "--history opened no history window";
}

TEST_F(WineFiles, SettingsBelowAFolderWithLettersOutsideAsciiAreSavedAndReadBack)
{
    // The user's AppData folder moved below such letters, as a profile folder named after the
    // user has them.
    const QString appdata = dir.filePath(QStringLiteral("Jos\u00e9 Zo\u00eb \u65e5\u672c/AppData"));
    const e2e::ToolResult moved = wine_run({"reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                            "/v", "AppData", "/t", "REG_EXPAND_SZ", "/d", wine::windows_path(appdata), "/f"});
    ASSERT_EQ(moved.code, 0) << moved.err.toStdString();
    e2e::run_tool(QStringLiteral("wineserver"), {"-w"}, env, 60000);
    const QString settings = appdata + QStringLiteral("/Talvoro");
    // A first run with a hotkey of the user's own.
    write_config(settings, QStringLiteral("{\"model\": \"tiny.en\", \"hotkey\": \"ctrl+alt+q\", \"initial_prompt\": \"%1\"}")
                               .arg(PROMPT)
                               .toUtf8());

    start_program(app);
    QStringList home;
    ASSERT_TRUE(eventually([&] { return !(home = windows_titled(QStringLiteral("Talvoro"), 520)).isEmpty(); }, 120))
        << "the first run showed no home window";
    // Closing the home window ends the first run, and that is saved.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    test::request_close(dpy, home.last().toULong());
    XCloseDisplay(dpy);
    Json saved;
    EXPECT_TRUE(eventually(
        [&] {
            const QByteArray bytes = test::read_file(settings + QStringLiteral("/config.json"));
            try {
                saved = parse_json_strict(bytes);
            } catch (const std::exception&) {
                return false;
            }
            return saved.is_object() && saved.value("first_run_done", false);
        },
        30));
    expect_config_bytes(test::read_file(settings + QStringLiteral("/config.json")));
    EXPECT_EQ(saved["hotkey"], Json("ctrl+alt+q"));
    EXPECT_TRUE(QFileInfo::exists(settings + QStringLiteral("/talvoro.lock")));
    EXPECT_FALSE(QFileInfo::exists(settings_dir())) << "settings in the profile's own AppData as well";

    // The next start reads them back: no first run, and the greeting names the user's hotkey.
    // It comes in a new Wine session, as after a restart: the program ended without letting go
    // of its lock, and Wine gives the new process the same process id again.
    app.process().kill();
    app.finish(10000);
    e2e::run_tool(QStringLiteral("wineserver"), {"-k"}, env, 60000);
    ASSERT_TRUE(eventually([] { return wine::docked_icon().isEmpty(); }, 60)) << "the tray icon stayed";
    e2e::AppProcess again;
    start_program(again);
    EXPECT_GE(again.wait_line(QStringLiteral("[balloon] "),
                              [](const QString& t) { return t.endsWith(QLatin1String("Press Ctrl+Alt+Q to dictate.")); }, 0,
                              120),
              0)
        << again.output().toStdString();
    EXPECT_TRUE(windows_titled(QStringLiteral("Talvoro"), 520).isEmpty()) << "a first run again";
    again.finish(0);
}

}  // namespace
