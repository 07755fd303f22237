// The real program in a Wayland session: a headless sway (tests/support/sway.sh) holds the target
// window, a Qt window on the Wayland platform; the program's text goes through the compositor's
// own protocols (the virtual keyboard, the data-control clipboard). The tray and the program's
// windows stay on the X display beside it, where a tray host runs: sway has no tray, and the text
// backend follows WAYLAND_DISPLAY whatever the toolkit draws on. The command line starts and ends
// each dictation, as the desktop's shortcuts would.
#include "dictation_fixture.h"
#include "portal_standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace talvoro::e2e;

namespace {

class Wayland : public Dictation {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty())
            GTEST_SKIP() << "needs a Wayland compositor (tests/support/sway.sh runs sway; install sway)";
        const QString missing = missing_for_e2e({"swaymsg", "wl-copy", "wl-paste"});
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        Dictation::SetUp();
        on_wayland = true;
        commands = Commands{"--toggle", "--toggle"};
        extra_env.insert("QT_QPA_PLATFORM", "xcb");
    }

    void TearDown() override
    {
        Dictation::TearDown();
        if (watcher.state() != QProcess::NotRunning) {
            watcher.kill();
            watcher.waitForFinished(3000);
        }
    }

    void start_ready(const QString& output_mode)
    {
        write_config({{"model", "tiny.en"}, {"output_mode", output_mode}});
        start();
        // Another client that sees every text the clipboard takes, one a line.
        watcher.start(QStringLiteral("wl-paste"), {"--watch", "sh", "-c", "cat; echo"});
        ASSERT_TRUE(watcher.waitForStarted(5000));
        wait_ready();
    }

    QStringList clipboard_log()
    {
        watcher.waitForReadyRead(50);
        watched += QString::fromUtf8(watcher.readAllStandardOutput());
        QStringList lines = watched.split('\n');
        lines.removeLast();
        return lines;
    }

    QString desktop_line() const
    {
        const QString out = app.output();
        const qsizetype at = out.indexOf("desktop: ");
        return at < 0 ? QString() : out.mid(at).section('\n', 0, 0);
    }

    QProcess watcher;
    QString watched;

    // The clipboard (the compositor's, or with `x11` the X display's) holds `text`.
    void expect_clipboard(const QString& text, bool x11 = false)
    {
        std::optional<QString> got;
        EXPECT_TRUE(eventually([&] { return (got = x11 ? clipboard_text() : wayland_clipboard_text()) == text; }, 30))
            << got.value_or("<none>").toStdString();
    }
};

struct Delivery {
    const char* name;
    const char* output_mode;
};

const Delivery DELIVERIES[] = {{"Typed", "type"}, {"Pasted", "paste"}};

class WaylandDelivery : public Wayland, public ::testing::WithParamInterface<Delivery> {};

// The parrot's "grüß" is typed as well as pasted: the keymap made for the text holds it.
TEST_P(WaylandDelivery, TheTextArrivesInTheWaylandWindowAndTheClipboardIsTheUsersAgain)
{
    start_ready(QString::fromLatin1(GetParam().output_mode));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(desktop_line().contains("Wayland: a Wayland session")) << desktop_line().toStdString();
    EXPECT_TRUE(desktop_line().contains("virtual keyboard")) << desktop_line().toStdString();
    const Outcome out = dictate(false, desk()->speech);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.info, "Inserted: " + SENTENCE);
    EXPECT_GE(app.wait_line(QStringLiteral("[overlay] "), [](const QString& t) { return t == "Inserted"; }, 0, 30), 0);
    QString got;
    EXPECT_TRUE(eventually([&] { return (got = target->text()) == SENTENCE + " "; }, 30)) << got.toStdString();
    // A paste borrowed the clipboard through data-control and gave it back; typing left it be.
    expect_clipboard(PREVIOUS_CLIPBOARD);
    QStringList log;
    const QString delivered = SENTENCE + " ";
    if (QLatin1String(GetParam().output_mode) == QLatin1String("paste")) {
        EXPECT_TRUE(eventually([&] {
            log = clipboard_log();
            return log.size() >= 2 && log.last() == PREVIOUS_CLIPBOARD && log[log.size() - 2] == delivered;
        }, 30)) << log.join(" | ").toStdString();
    } else {
        EXPECT_FALSE(clipboard_log().contains(delivered));
    }
    ASSERT_EQ(history().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(E2E, WaylandDelivery, ::testing::ValuesIn(DELIVERIES),
                         [](const ::testing::TestParamInfo<Delivery>& info) { return std::string(info.param.name); });

// The characters that the keysyms the portal stand-in was sent ("0x67+ 0x67- ...") type, one
// for each press; keys that type nothing (modifiers) are left out.
QString typed_by(const QString& keysyms)
{
    QString text;
    for (const QString& event : keysyms.split(' ', Qt::SkipEmptyParts)) {
        if (!event.endsWith('+'))
            continue;
        const uint keysym = event.chopped(1).toUInt(nullptr, 16);
        if (keysym >= 0x20 && keysym < 0x100)
            text += QChar(keysym);  // Latin-1 keysyms are their characters
        else if (keysym >= 0x1000000) {
            const char32_t code = keysym - 0x1000000;  // the Unicode keysyms
            text += QString::fromUcs4(&code, 1);
        }
    }
    return text;
}

// A compositor that lets no client send keys (GNOME, KDE Plasma): the desktop's RemoteDesktop
// portal sends them. The stand-in records what it is sent instead of typing it.
TEST_F(Wayland, WithoutAVirtualKeyboardTheDesktopsPortalSendsTheKeys)
{
    talvoro::test::PortalStandin portal;
    extra_env.insert("DBUS_SESSION_BUS_ADDRESS", portal.address());
    extra_env.insert("TALVORO_WAYLAND_SKIP", "virtual-keyboard");
    start_ready("type");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(desktop_line().contains("keys through the desktop's RemoteDesktop portal")) << desktop_line().toStdString();
    const Outcome out = dictate(false, desk()->speech);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.info, "Inserted: " + SENTENCE);
    EXPECT_EQ(portal.asks(), 1u);
    QString typed;
    EXPECT_TRUE(eventually([&] { return (typed = typed_by(portal.keysyms())) == SENTENCE + " "; }, 30))
        << typed.toStdString();
    // Typing leaves the user's clipboard as it was.
    expect_clipboard(PREVIOUS_CLIPBOARD);
    ASSERT_EQ(history().size(), 1);
}

// The compositor's protocols the backend is told to leave unused, and the clipboard it falls
// back to: without data-control, the X display's (as XWayland's would be; here the Xvfb beside).
struct Hidden {
    const char* name;
    const char* skip;
    const char* clipboard;  // as the home window's line says
    bool x11_clipboard;
};

const Hidden HIDDEN[] = {
    {"NoVirtualKeyboard", "virtual-keyboard", "the clipboard through data-control", false},
    {"NeitherProtocol", "virtual-keyboard,data-control", "the clipboard through XWayland", true},
};

class WaylandWithout : public Wayland, public ::testing::WithParamInterface<Hidden> {};

// Without the virtual keyboard nothing can be typed or pasted: the text waits on the clipboard
// and the outcome says so, never "Inserted".
TEST_P(WaylandWithout, TheTextIsLeftOnTheClipboardAndSaidToBe)
{
    const Hidden& h = GetParam();
    extra_env.insert("TALVORO_WAYLAND_SKIP", h.skip);
    start_ready("paste");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(desktop_line().contains("no keystrokes")) << desktop_line().toStdString();
    EXPECT_TRUE(desktop_line().contains(h.clipboard)) << desktop_line().toStdString();
    const Outcome out = dictate(false, desk()->speech);
    ASSERT_TRUE(out.finished);
    const QString copied = QStringLiteral("Copied \u2014 press Ctrl+V to paste");
    EXPECT_EQ(out.info, copied);
    // The pill says so, and never "Inserted".
    EXPECT_GE(app.wait_line(QStringLiteral("[overlay] "), [&](const QString& t) { return t == copied; }, 0, 30), 0);
    const std::vector<QString> shown = app.lines(QStringLiteral("[overlay] "));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QStringLiteral("Inserted")), 0);
    expect_clipboard(SENTENCE + " ", h.x11_clipboard);
    QThread::msleep(300);
    EXPECT_EQ(target->text(), QString());
    ASSERT_EQ(history().size(), 1);

    // Once the program has ended, a holder of its own serves the text on that same clipboard
    // until another client copies.
    ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
    ASSERT_TRUE(app.process().waitForFinished(60000)) << "SIGTERM did not end the program";
    ASSERT_EQ(clipboard_holders(appdata.path()).size(), 1u);
    expect_clipboard(SENTENCE + " ", h.x11_clipboard);
    const QString later = QStringLiteral("copied after the program ended");
    if (h.x11_clipboard) {
        QProcess copy;
        copy.start(QStringLiteral("xclip"), {"-selection", "clipboard"});
        ASSERT_TRUE(copy.waitForStarted(5000));
        copy.write(later.toUtf8());
        copy.closeWriteChannel();
        ASSERT_TRUE(copy.waitForFinished(10000));
    } else {
        wayland_copy(later);
    }
    expect_clipboard(later, h.x11_clipboard);
    EXPECT_TRUE(eventually([&] { return clipboard_holders(appdata.path()).empty(); }, 30))
        << "the holder outlived its clipboard";
}

INSTANTIATE_TEST_SUITE_P(E2E, WaylandWithout, ::testing::ValuesIn(HIDDEN),
                         [](const ::testing::TestParamInfo<Hidden>& info) { return std::string(info.param.name); });

}  // namespace
