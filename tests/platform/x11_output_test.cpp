// Text delivery on a real X server: XTest typing (characters the keymap lacks included) into a
// focused window of our own, the CLIPBOARD selection against xclip, paste mode end to end
// with its read-back, Ctrl+V, the 1.5 s restore and the modifier wait, and Ctrl+Shift+V into
// terminals, a real xterm included.
#include "output.h"
#include "platform.h"
#include "polling.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

void xdotool(const std::string& args)
{
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

const std::string SAMPLE = "caf\xC3\xA9 \xE2\x80\x93 ok \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC";  // café – ok ✓ 日本

class X11Output : public test::X11PlatformTest {
protected:
    void SetUp() override
    {
        X11PlatformTest::SetUp();
        if (platform)
            out = {platform->synthesizer(), platform->clipboard(), platform->key_state()};
    }
    OutputFacilities out;
};

// Runs `body` on a thread of its own, as the transcription worker does, and waits for it.
template <class F>
void on_worker(F body)
{
    std::async(std::launch::async, body).get();
}

// The modifier state of the first press of V the window saw; ~0u when it saw none.
unsigned v_press_state(test::TargetWindow& target)
{
    for (const auto& e : target.events())
        if (e.press && (e.keysym == 'v' || e.keysym == test::KEYSYM_V))
            return e.state;
    return ~0u;
}

const char* chord_name(PasteChord c)
{
    return c == PasteChord::CtrlShiftV ? "Ctrl+Shift+V" : "Ctrl+V";
}

// The clipboard's text, or why it could not be read (while its owner changes, for one).
std::string clipboard_now()
{
    try {
        return test::xclip_paste();
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

TEST_F(X11Output, TypesAnyTextFromAWorkerThreadAndLeavesTheKeymapAsItWas)
{
    test::TargetWindow target;
    const auto mapping_before = test::keyboard_mapping();
    const std::string text = SAMPLE + " Hello, World! (x=1; y=\"2\")\tend\nnext line";
    on_worker([&] { platform->synthesizer()->type_text(text); });
    EXPECT_EQ(target.wait_text_size(text.size()), text);
    // The borrowed keycodes are given back a little later, by a worker of the synthesizer.
    const bool restored = test::eventually([&] { return test::keyboard_mapping() == mapping_before; });
    EXPECT_TRUE(restored) << "the borrowed keycodes were not given back";
}

TEST_F(X11Output, AtTheEndTheBorrowedKeycodesAreGivenBackOnceTheirKeysAreRead)
{
    test::TargetWindow target;
    const auto mapping_before = test::keyboard_mapping();
    on_worker([&] { platform->synthesizer()->type_text(SAMPLE); });
    ASSERT_NE(test::keyboard_mapping(), mapping_before) << "nothing was borrowed";
    platform->synthesizer()->restore_keyboard();
    EXPECT_EQ(test::keyboard_mapping(), mapping_before);
    EXPECT_EQ(target.wait_text_size(SAMPLE.size()), SAMPLE);
}

TEST_F(X11Output, MoreForeignCharactersThanKeycodesToLend)
{
    test::TargetWindow target;
    // Forty distinct characters that no keyboard here has, and some of them again: keycodes are
    // lent again, each only once its last character can no longer be read with it.
    std::u32string chars;
    for (char32_t c = 0x4E00; c < 0x4E28; ++c)
        chars += c;
    chars += U"\u4E00\u4E01 \u4E27";
    const QString q = QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size()));
    const std::string text = q.toStdString();
    on_worker([&] { platform->synthesizer()->type_text(text); });
    EXPECT_EQ(target.wait_text_size(text.size()), text);
}

TEST_F(X11Output, AKeycodeLentAgainIsNotTakenForItsOldCharacter)
{
    test::TargetWindow target;
    // The first text leaves a keycode lent to the u-umlaut; the second needs so many keycodes
    // that this one is lent again, then types the u-umlaut once more.
    std::u32string chars;
    for (char32_t c = 0x4E00; c < 0x4E20; ++c)
        chars += c;
    chars += U'\u00FC';
    const std::string first = "\xC3\xBC";
    const std::string second = QString::fromUcs4(chars.data(), static_cast<qsizetype>(chars.size())).toStdString();
    on_worker([&] {
        platform->synthesizer()->type_text(first);
        platform->synthesizer()->type_text(second);
    });
    EXPECT_EQ(target.wait_text_size(first.size() + second.size()), first + second);
}

TEST_F(X11Output, CapsLockDoesNotTurnTypedLettersAroundAndStaysOn)
{
    test::TargetWindow target;
    xdotool("key Caps_Lock");
    ASSERT_TRUE(test::caps_lock_on());
    const std::string text = "Hello, World! abc XYZ caf\xC3\xA9";
    on_worker([&] { platform->synthesizer()->type_text(text); });
    EXPECT_EQ(target.wait_text_size(text.size()), text);
    EXPECT_TRUE(test::caps_lock_on()) << "Caps Lock was left off";
    xdotool("key Caps_Lock");
}

TEST_F(X11Output, ClipboardTextGoesBothWaysWithOtherPrograms)
{
    auto clip = platform->clipboard();
    on_worker([&] { clip->write(SAMPLE); });
    EXPECT_EQ(test::xclip_paste(), SAMPLE) << "another program reads what we wrote";
    EXPECT_EQ(clip->read(), SAMPLE) << "our own text read back through the server";

    const std::string theirs = "from xclip: na\xC3\xAFve \xE2\x9C\x93\nsecond line";
    auto holder = test::xclip_copy(theirs);
    on_worker([&] { EXPECT_EQ(clip->read(), theirs); });

    // Large texts: xclip sends them in pieces (INCR); ours go in one property.
    std::string big;
    for (int i = 0; big.size() < 1'500'000; ++i)
        big += "line " + std::to_string(i) + " \xC3\xA9\xE2\x9C\x93\n";
    auto big_holder = test::xclip_copy(big);
    on_worker([&] { EXPECT_EQ(clip->read(), big); });
    on_worker([&] { clip->write(big + "!"); });
    EXPECT_EQ(test::xclip_paste(), big + "!");
}

TEST_F(X11Output, OurTextOutlivesUsWhereTheDesktopKeepsTheClipboard)
{
    test::ClipboardKeeper keeper;
    on_worker([&] { platform->clipboard()->write("ours, then copied over"); });
    {
        // Text another program copied since is its own business.
        auto theirs = test::xclip_copy("theirs");
        platform->clipboard()->keep_after_exit();
        EXPECT_EQ(keeper.saves(), 0);
    }
    on_worker([&] { platform->clipboard()->write(SAMPLE); });
    platform->clipboard()->keep_after_exit();
    EXPECT_EQ(keeper.saves(), 1);
    out = {};
    platform.reset();  // our clipboard window is gone with its connection
    EXPECT_EQ(test::xclip_paste(), SAMPLE);
}

TEST_F(X11Output, AnOwnerThatOffersOnlyLatin1IsReadAsUtf8)
{
    auto holder = std::make_unique<test::Child>(
        std::vector<std::string>{"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", "STRING"}, "caf\xE9");
    std::string seen;
    test::eventually([&] {
        try {
            seen = platform->clipboard()->read();
        } catch (const std::exception&) {
        }
        return seen == "caf\xC3\xA9";
    });
    EXPECT_EQ(seen, "caf\xC3\xA9");
}

TEST_F(X11Output, PasteConfirmsSendsCtrlVAndRestoresTheOldText)
{
    test::TargetWindow target;
    auto holder = test::xclip_copy("the user's old text");
    on_worker([&] { deliver(out, QString::fromUtf8(SAMPLE.c_str()), QStringLiteral("paste"), true, true); });
    // The window pasted on Ctrl+V: the clipboard held the new text at that moment.
    EXPECT_EQ(target.wait_text_size(SAMPLE.size() + 1), SAMPLE + " ");
    EXPECT_EQ(v_press_state(target) & (test::CONTROL_MASK | test::SHIFT_MASK), test::CONTROL_MASK)
        << "a window that is no terminal gets plain Ctrl+V";
    EXPECT_EQ(test::xclip_paste(), SAMPLE + " ") << "right after the paste";
    // The restore worker waits 1.5 s.
    std::string now;
    EXPECT_TRUE(test::eventually([&] { return (now = clipboard_now()) == "the user's old text"; })) << now;
}

TEST_F(X11Output, ANewerCopyWithinTheDelayIsLeftAlone)
{
    test::TargetWindow target;
    auto holder = test::xclip_copy("older");
    on_worker([&] { deliver(out, QStringLiteral("dictated"), QStringLiteral("paste"), true, true); });
    EXPECT_EQ(target.wait_text_size(9), "dictated ");
    auto newer = test::xclip_copy("copied by the user meanwhile");
    std::this_thread::sleep_for(1800ms);
    EXPECT_EQ(test::xclip_paste(), "copied by the user meanwhile");
}

TEST_F(X11Output, TypeModeEndsInOneSpaceAndKeepsTheClipboard)
{
    test::TargetWindow target;
    auto holder = test::xclip_copy("keep me");
    on_worker([&] { deliver(out, QStringLiteral("Typed text."), QStringLiteral("type"), true, true); });
    EXPECT_EQ(target.wait_text_size(12), "Typed text. ");
    EXPECT_EQ(test::xclip_paste(), "keep me");
}

TEST_F(X11Output, DeliveryWaitsForHeldModifiers)
{
    test::TargetWindow target;
    xdotool("keydown ctrl");
    auto delivery = std::async(std::launch::async,
                               [&] { deliver(out, QStringLiteral("abc"), QStringLiteral("type"), true, false); });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(target.text(), "") << "typed while Ctrl was still held";
    xdotool("keyup ctrl");
    delivery.get();
    EXPECT_EQ(target.wait_text_size(3), "abc");
    // The window saw Control go up before the first typed key went down.
    const auto events = target.events();
    std::size_t ctrl_up = events.size(), first_char = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].press && events[i].keysym == test::KEYSYM_CONTROL_L && ctrl_up == events.size())
            ctrl_up = i;
        if (events[i].press && events[i].keysym == 'a' && first_char == events.size())
            first_char = i;
    }
    EXPECT_LT(ctrl_up, first_char);
}

TEST_F(X11Output, DeliveryWaitsPastTheTimeoutUntilAModifierIsLetGo)
{
    test::TargetWindow target;
    xdotool("keydown ctrl");
    std::atomic<int> told{0};
    auto typing = std::async(std::launch::async, [&] {
        deliver(out, QStringLiteral("xyz"), QStringLiteral("type"), true, false, {}, [&] { ++told; });
    });
    // Held for 2 s, longer than the 1.5 s after which delivery used to type anyway.
    EXPECT_EQ(typing.wait_for(2s), std::future_status::timeout) << "typed while Control was held";
    EXPECT_EQ(told.load(), 1);
    xdotool("keyup ctrl");
    typing.get();
    EXPECT_EQ(target.wait_text_size(3), "xyz");
    for (const auto& e : target.events())
        EXPECT_FALSE(e.press && (e.state & test::CONTROL_MASK)) << "a key arrived as a Control shortcut";
}

TEST_F(X11Output, ThePasteShortcutFollowsTheFocusedWindowsClass)
{
    struct Case {
        test::TargetOptions window;
        PasteChord chord;
    };
    const Case cases[] = {
        {{}, PasteChord::CtrlV},  // no WM_CLASS anywhere up to the root
        {{"Navigator", "firefox"}, PasteChord::CtrlV},
        {{"xterm", "XTerm"}, PasteChord::CtrlShiftV},
        {{"gnome-terminal-server", "org.gnome.Terminal"}, PasteChord::CtrlShiftV},
        // the focus on a child: the class is found on the nearest ancestor that has one
        {{"kitty", "kitty", true}, PasteChord::CtrlShiftV},
        {{"gedit", "Gedit", true}, PasteChord::CtrlV},
    };
    for (const Case& c : cases) {
        test::TargetWindow target(c.window);
        PasteChord chord{};
        on_worker([&] { chord = platform->synthesizer()->paste_chord(); });
        EXPECT_STREQ(chord_name(chord), chord_name(c.chord))
            << '"' << c.window.wm_instance << "\" / \"" << c.window.wm_class << '"';
    }
}

TEST_F(X11Output, WithTheFocusFollowingThePointerTheWindowUnderItCounts)
{
    test::TargetWindow target({"urxvt", "URxvt", true});
    test::focus_follows_pointer(100, 50);  // inside the window at (10, 10), 300x100
    EXPECT_STREQ(chord_name(platform->synthesizer()->paste_chord()), "Ctrl+Shift+V");
    test::focus_follows_pointer(900, 600);  // over the bare root window
    EXPECT_STREQ(chord_name(platform->synthesizer()->paste_chord()), "Ctrl+V");
}

TEST_F(X11Output, WithTheFocusOnAWindowManagersFrameTheActiveClientCounts)
{
    test::TargetWindow client({"tilix", "Tilix"});
    {
        test::FrameFocus frame(client.top_window());
        EXPECT_STREQ(chord_name(platform->synthesizer()->paste_chord()), "Ctrl+Shift+V");
    }
    {
        test::FrameFocus frame(0);  // no active window named: nothing to go by
        EXPECT_STREQ(chord_name(platform->synthesizer()->paste_chord()), "Ctrl+V");
    }
}

TEST_F(X11Output, TheFocusedWindowIsTheTopLevelOneThatHasTheFocusAndNeverOneOfOurs)
{
    KeystrokeSynthesizer& kb = *platform->synthesizer();
    test::TargetWindow plain;
    EXPECT_EQ(kb.focused_window(), plain.top_window());
    {
        test::TargetWindow nested({"gedit", "Gedit", true});
        EXPECT_EQ(kb.focused_window(), nested.top_window()) << "the focus on a child counts for its top-level window";
        // A window of this very process (a menu of ours opened to end a dictation) is no target.
        test::run("xprop -id " + std::to_string(nested.top_window()) + " -f _NET_WM_PID 32c -set _NET_WM_PID " +
                  std::to_string(getpid()));
        EXPECT_EQ(kb.focused_window(), std::nullopt);
    }
    test::focus_follows_pointer(100, 50);  // over `plain`, at (10, 10)
    EXPECT_EQ(kb.focused_window(), plain.top_window());
    test::focus_follows_pointer(900, 600);  // over the bare root window
    EXPECT_EQ(kb.focused_window(), std::nullopt);
}

TEST_F(X11Output, PasteIntoATerminalSendsCtrlShiftV)
{
    test::TargetWindow target({"alacritty", "Alacritty", true});
    on_worker([&] { deliver(out, QStringLiteral("ls -l"), QStringLiteral("paste"), false, true); });
    EXPECT_EQ(target.wait_text_size(6), "ls -l ");
    EXPECT_EQ(v_press_state(target) & (test::CONTROL_MASK | test::SHIFT_MASK), test::CONTROL_MASK | test::SHIFT_MASK);
    // Every synthetic key went up again: no modifier is left held for the user's next keys.
    // Control, Shift and V: three presses, three releases.
    const auto events = target.wait_events(6);
    EXPECT_EQ(events.size(), 6u);
    int balance = 0;
    for (const auto& e : events)
        balance += e.press ? 1 : -1;
    EXPECT_EQ(balance, 0);
}

// xterm pastes the CLIPBOARD on Ctrl+Shift+V only with this translation, which is what its
// users add to their X resources; the other terminals bind Ctrl+Shift+V out of the box.
const char* const XTERM_PASTE_TRANSLATION =
    "XTerm*VT100.translations: #override Shift Ctrl <Key>V: insert-selection(CLIPBOARD)";

TEST_F(X11Output, PasteIntoARealXtermReachesTheShellAndRestoresTheClipboard)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm is not installed (Debian package xterm)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string out_file = (dir.path() + QStringLiteral("/line")).toStdString();
    const std::string title = "talvoro-paste-" + std::to_string(getpid());
    // The shell reads one line, as typed at its prompt, and writes it out unchanged.
    test::Child xterm({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-T", title, "-xrm", XTERM_PASTE_TRANSLATION, "-e",
                       "sh", "-c", "IFS= read -r line; printf %s \"$line\" > \"$0\"", out_file});
    // Mapped (the focus cannot go to a window before), and bounded: an xterm that never shows
    // its window fails the test instead of hanging it.
    const std::string id =
        test::run("timeout 10 xdotool search --sync --onlyvisible --limit 1 --name '^" + title + "$'");
    ASSERT_FALSE(id.empty());
    xdotool("windowfocus --sync " + id);

    auto holder = test::xclip_copy("the user's old text");
    const std::string text = "echo caf\xC3\xA9 \xE2\x9C\x93 'quoted' $HOME";
    PasteChord chord{};
    on_worker([&] {
        chord = platform->synthesizer()->paste_chord();
        deliver(out, QString::fromUtf8(text.c_str()), QStringLiteral("paste"), true, true);
    });
    EXPECT_STREQ(chord_name(chord), "Ctrl+Shift+V");
    // Pasted, not typed: the clipboard holds the dictation until the restore.
    EXPECT_EQ(test::xclip_paste(), text + " ");
    xdotool("key Return");

    QFile line(QString::fromStdString(out_file));
    test::eventually([&] { return line.exists() && line.size() >= static_cast<qint64>(text.size() + 1); });
    ASSERT_TRUE(line.open(QIODevice::ReadOnly)) << "the shell never got a line";
    EXPECT_EQ(line.readAll().toStdString(), text + " ");

    // The restore worker waits 1.5 s.
    std::string now;
    EXPECT_TRUE(test::eventually([&] { return (now = clipboard_now()) == "the user's old text"; })) << now;
}
