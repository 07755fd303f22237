#include "wine_support.h"

#include "test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <iostream>
#include <memory>

namespace talvoro::wine {

using e2e::eventually;
using e2e::run_tool;

// Expects an absolute path: /tmp/a/hub becomes Z:\tmp\a\hub, while a relative one would give
// Z:name without the root. The copy is there because replace() edits the string in place.
QString windows_path(const QString& unix_path)
{
    return QStringLiteral("Z:") + QString(unix_path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

std::optional<Rect> geometry(const QString& window)
{
    // A window can vanish between being listed and being measured; the tool's exit code then turns
    // into nullopt, so callers must test the result.
    const e2e::ToolResult info = run_tool(QStringLiteral("xwininfo"), {"-id", window});
    if (info.code != 0)
        return std::nullopt;
    // Takes the first number after the label. Matching is case-sensitive, which keeps "Width" off
    // the "Border width" line, and the optional minus covers windows that start left of or above
    // the screen. A label that is not found gives 0.
    const auto number = [&](const char* label) {
        return QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)")).match(info.out).captured(1).toInt();
    };
    return Rect{number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")};
}

QStringList visible_windows(const QString& name_regex)
{
    // The exit code is not looked at: no match means no output and so an empty list. Skipping
    // empty parts drops the piece after the last newline, which would otherwise count as a window
    // id.
    return run_tool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", name_regex})
        .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList windows_titled(const QString& title, int min_width)
{
    QStringList out;
    // The title is escaped and anchored, so "Talvoro" matches neither a longer title nor one where
    // a dot stands for another character. Windows gone before geometry() reads them are left out.
    for (const QString& w : visible_windows(QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$'))) {
        const std::optional<Rect> at = geometry(w);
        if (at && at->width >= min_width)
            out << w;
    }
    return out;
}

void click(int x, int y, int button, int hold_ms)
{
    // The pointer moves first because press and release carry no position of their own. hold_ms
    // must not be negative, as the cast to unsigned would make it a huge wait.
    e2e::xdotool({"mousemove", QString::number(x), QString::number(y)});
    e2e::xdotool({"mousedown", QString::number(button)});
    QThread::msleep(static_cast<unsigned long>(hold_ms));
    e2e::xdotool({"mouseup", QString::number(button)});
}

// Walks the indented window tree as text. tray_depth is the indentation of the tray host's line
// while the walk is below it, and -1 outside. With the host at 5, an explorer.exe line at 8 is the
// icon; a line at 5 or less ends the subtree, so explorer.exe windows elsewhere don't count.
QString docked_icon()
{
    const e2e::ToolResult tree = run_tool(QStringLiteral("xwininfo"), {"-root", "-tree"});
    int tray_depth = -1;
    for (const QString& line : tree.out.split(QLatin1Char('\n'))) {
        const QString item = line.trimmed();
        const int depth = static_cast<int>(line.size() - line.trimmed().size());
        // A blank line has depth 0 and would end the tray's subtree too early; the "children:"
        // headings are no windows.
        if (item.isEmpty() || item.endsWith(QLatin1String("children:")) || item.endsWith(QLatin1String("child:")))
            continue;
        if (line.contains(QLatin1String("\"panel\"")) || line.contains(QLatin1String("\"trayer\"")))
            tray_depth = depth;
        else if (tray_depth >= 0 && depth <= tray_depth)
            tray_depth = -1;
        else if (tray_depth >= 0 && line.contains(QLatin1String("\"explorer.exe\"")))
            return item.section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

namespace {

// One prefix per test program, booted with what every case needs; each case copies it.
struct PrefixTemplate {
    // Deletes the folder when the struct goes. The static pointer in prefix_template() holds the
    // struct, so the template stays on disk for all cases of the program.
    QTemporaryDir dir;
    QString error;  // why it could not be made, or ""
    QString path() const { return dir.filePath(QStringLiteral("prefix")); }
};

QProcessEnvironment base_env(const QString& prefix)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    // Wine's own messages only when asked for, by channel (TALVORO_WINEDEBUG=+clipboard, ...).
    const QString channels = qEnvironmentVariable("TALVORO_WINEDEBUG");
    env.insert(QStringLiteral("WINEDEBUG"), channels.isEmpty() ? QStringLiteral("-all") : channels);
    // No downloads of Wine's .NET and browser parts on first start.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    // The host's own hub and cache settings would otherwise reach the program through Wine. Cases
    // add the ones they want after this.
    for (const char* name : {"HF_HOME", "HF_HUB_CACHE", "HF_ENDPOINT", "HF_HUB_OFFLINE", "HF_TOKEN", "APPDATA"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Returns an object even on failure, with the reason in error, so that the caller can report it.
// The first step that fails ends the work.
std::unique_ptr<PrefixTemplate> make_template(const QString& wine)
{
    auto t = std::make_unique<PrefixTemplate>();
    const QProcessEnvironment env = base_env(t->path());
    const e2e::ToolResult boot = run_tool(QStringLiteral("wineboot"), {"-i"}, env, 300000);
    if (boot.code != 0) {
        t->error = QStringLiteral("wineboot failed: ") + boot.err;
        return t;
    }
    const QList<QStringList> settings = {
        // A crashed program ends instead of waiting behind Wine's crash dialog for a click.
        {"reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"},
        // Qt's default GDI font database crashes now and then under Wine while it reads the
        // names of the host's fonts that Wine lists (an access violation in QString::fromUtf16,
        // seen in about half the starts); its FreeType engine does not.
        {"reg", "add", "HKCU\\Environment", "/v", "QT_QPA_PLATFORM", "/t", "REG_SZ", "/d", "windows:fontengine=freetype", "/f"},
    };
    for (const QStringList& args : settings) {
        const e2e::ToolResult r = run_tool(wine, args, env, 120000);
        if (r.code != 0) {
            t->error = args.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") + r.err;
            return t;
        }
    }
    // The server writes the registry to the prefix when it ends by itself.
    run_tool(QStringLiteral("wineserver"), {"-w"}, env, 120000);
    return t;
}

// Built on the first call and kept, a failed attempt included: later cases then report the same
// error at once instead of booting again. The wine argument matters only on that first call.
PrefixTemplate& prefix_template(const QString& wine)
{
    static std::unique_ptr<PrefixTemplate> t;
    if (!t)
        t = make_template(wine);
    return *t;
}

}  // namespace

// The skip and assert macros return from this method only, so a caller with more to do must check
// IsSkipped() and HasFatalFailure() first, as prepare_program() does.
void WineCase::prepare(const QString& unpack_below)
{
    const QString zip = qEnvironmentVariable("TALVORO_WINDOWS_ZIP");
    if (zip.isEmpty() || !QFileInfo::exists(zip))
        GTEST_SKIP() << "no Windows package at '" << zip.toStdString() << "': scripts/setup.sh windows makes it";
    wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    if (wine.isEmpty())
        GTEST_SKIP() << "no wine on PATH (Debian package wine64)";
    ASSERT_TRUE(dir.isValid());
    package_dir = unpack_below.isEmpty() ? dir.path() : dir.filePath(unpack_below);
    ASSERT_TRUE(QDir().mkpath(package_dir));
    // The tar mode of cmake also reads zip files, so no unzip tool is needed. It unpacks into the
    // working directory, hence the chdir around it.
    const e2e::ToolResult unpacked =
        run_tool(QStringLiteral("cmake"), {"-E", "chdir", package_dir, "cmake", "-E", "tar", "xf", zip});
    ASSERT_EQ(unpacked.code, 0) << unpacked.err.toStdString();
    exe = QDir(package_dir).filePath(QStringLiteral("talvoro/talvoro.exe"));
    ASSERT_TRUE(QFileInfo::exists(exe));

    const PrefixTemplate& t = prefix_template(wine);
    ASSERT_EQ(t.error.toStdString(), "");
    const QString prefix = dir.filePath(QStringLiteral("prefix"));
    // The target must not exist yet, or cp would put the copy inside it. With -a, symbolic links
    // stay links, which a prefix uses for its drives.
    const e2e::ToolResult copied = run_tool(QStringLiteral("cp"), {"-a", t.path(), prefix}, QProcessEnvironment::systemEnvironment(), 120000);
    ASSERT_EQ(copied.code, 0) << copied.err.toStdString();
    // Comes last on purpose: WINEPREFIX in env tells TearDown() that this case has a prefix.
    env = base_env(prefix);
}

void WineCase::TearDown()
{
    // GoogleTest calls this after a skipped or failed SetUp too. Without WINEPREFIX, wineserver
    // would act on the user's default prefix, so nothing is ended then.
    if (!wine.isEmpty() && env.contains(QStringLiteral("WINEPREFIX")))
        run_tool(QStringLiteral("wineserver"), {"-k"}, env, 60000);  // this case's prefix only
}

e2e::ToolResult WineCase::wine_run(const QStringList& args, int timeout_ms)
{
    return run_tool(wine, args, env, timeout_ms);
}

// `with` replaces env as a whole, so it should start as a copy of env; without its WINEPREFIX the
// command would run in another prefix.
e2e::ToolResult WineCase::wine_run(const QStringList& args, const QProcessEnvironment& with, int timeout_ms)
{
    return run_tool(wine, args, with, timeout_ms);
}

QString WineCase::profile_dir() const
{
    const QDir users(dir.filePath(QStringLiteral("prefix/drive_c/users")));
    // The folder carries a user name that is not fixed here, so the first one other than Public is
    // taken; empty when there is none.
    for (const QString& user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (user != QLatin1String("Public"))
            return users.filePath(user);
    return {};
}

QString WineCase::settings_dir() const
{
    return profile_dir() + QStringLiteral("/AppData/Roaming/Talvoro");
}

QString WineCase::startup_dir() const
{
    // Wine's prefix names it StartUp; Windows paths are case-blind, this file system is not.
    const QDir programs(profile_dir() + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"));
    for (const QString& name : programs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name.compare(QLatin1String("startup"), Qt::CaseInsensitive) == 0)
            return programs.filePath(name);
    return programs.filePath(QStringLiteral("Startup"));
}

void WineCase::serve_models(test::HubServer& hub, const QByteArray& whisper)
{
    hub.serve("ggerganov/whisper.cpp", "ggml-tiny.en.bin", whisper);
    hub.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin",
              test::read_file(test::test_model(QStringLiteral("for-tests-silero-v6.2.0-ggml.bin"))));
    env.insert(QStringLiteral("HF_ENDPOINT"), hub.endpoint());
    env.insert(QStringLiteral("HF_HUB_CACHE"), windows_path(dir.filePath(QStringLiteral("hub"))));
}

void WineCase::serve_test_models(test::HubServer& hub)
{
    serve_models(hub, test::read_file(test::test_model(QStringLiteral("for-tests-ggml-tiny.en.bin"))));
}

void WineCase::start_program(e2e::AppProcess& app) const
{
    // A copy keeps the extra variable out of the case's own env, which wine_run() goes on using.
    QProcessEnvironment with = env;
    with.insert(QStringLiteral("TALVORO_ECHO_TOOLTIP"), QStringLiteral("1"));
    app.start(with, {exe}, wine);
}

void WineProgramCase::prepare_program(const QStringList& tools, const QString& unpack_below)
{
    prepare(unpack_below);
    if (IsSkipped() || HasFatalFailure())
        return;
    const QString missing = e2e::missing_for_e2e(tools);
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    if (test::test_model(QStringLiteral("for-tests-ggml-tiny.en.bin")).isEmpty())
        GTEST_SKIP() << test::NO_TEST_MODELS;
}

bool WineProgramCase::model_ready(e2e::AppProcess& app)
{
    // The whole line is compared, so a run that reports another model or device counts as not
    // ready.
    return app.wait_info([](const QString& m) { return m == QLatin1String("Model 'tiny.en' ready (cpu)."); }, 0, 180) >= 0;
}

void WineProgramCase::TearDown()
{
    // The program is finished before the base class ends the prefix's Wine server, on which it
    // runs.
    if (HasFailure())
        std::cerr << "---- talvoro output ----\n" << app.output().toStdString() << "\n";
    app.finish(0);
    WineCase::TearDown();
}

QString WineCase::open_tray_menu()
{
    const QString icon = docked_icon();
    const std::optional<Rect> at = icon.isEmpty() ? std::nullopt : geometry(icon);
    if (!at)
        return {};
    // The menu is a new visible top-level of the program next to the icon. A press and a
    // release taken as one close the menu as it opens (see click()); a longer hold then helps.
    for (int hold_ms : {300, 800, 2000}) {
        // The menu has the same title as the home window, so it is told apart by its id: whatever
        // was not in this list before the click is new.
        const QStringList before = visible_windows(QStringLiteral("^Talvoro$"));
        click(at->x + at->width / 2, at->y + at->height / 2, 3, hold_ms);
        QString menu;
        eventually(
            [&] {
                for (const QString& w : visible_windows(QStringLiteral("^Talvoro$")))
                    if (!before.contains(w))
                        menu = w;
                return !menu.isEmpty();
            },
            10);
        if (!menu.isEmpty())
            return menu;
    }
    return {};
}

// `row` is a MenuRow value from 0 to 5. A menu 168 high gives rows of (168 - 6 - 18) / 6 = 24;
// SETTINGS (4) is then clicked at 3 + 96 + 12 + 9 = 120 below the top, and QUIT (5) at 3 + 120 +
// 12 + 18 = 153.
void WineCase::click_menu_row(const QString& menu, int row)
{
    const std::optional<Rect> m = geometry(menu);
    ASSERT_TRUE(m.has_value());
    // The style's frame and separators are fixed; the rows share what is left.
    constexpr int FRAME = 3;
    constexpr int SEPARATOR = 9;
    // Must equal the number of MenuRow values; the separators sit before OPEN and before QUIT.
    constexpr int ROWS = 6;
    const int row_height = (m->height - 2 * FRAME - 2 * SEPARATOR) / ROWS;
    const int y = m->y + FRAME + row * row_height + row_height / 2 + (row >= OPEN ? SEPARATOR : 0) +
                  (row >= QUIT ? SEPARATOR : 0);
    click(m->x + m->width / 2, y, 1, 150);
}

}  // namespace talvoro::wine
