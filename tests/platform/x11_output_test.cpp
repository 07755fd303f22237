// Text delivery on a real X server: XTest typing (characters the keymap lacks included) into a
// focused window of our own, the CLIPBOARD selection against xclip, and paste mode end to end
// with its read-back, Ctrl+V, the 1.5 s restore and the modifier wait.
#include "output.h"
#include "platform.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <future>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

void xdotool(const std::string& args)
{
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

const std::string SAMPLE = "caf\xC3\xA9 \xE2\x80\x93 ok \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC";  // café – ok ✓ 日本

class X11Output : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::have_display())
            GTEST_SKIP() << "no X display (run under tests/support/desktop.sh)";
        test::hold_display_open();
        platform = make_platform();
        ASSERT_STREQ(platform->name(), "x11");
        out = {platform->synthesizer(), platform->clipboard(), platform->key_state()};
    }
    std::unique_ptr<Platform> platform;
    OutputFacilities out;
};

// Runs `body` on a thread of its own, as the transcription worker does, and waits for it.
template <class F>
void on_worker(F body)
{
    std::async(std::launch::async, body).get();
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
    bool restored = false;
    for (int i = 0; i < 100 && !restored; ++i) {
        std::this_thread::sleep_for(50ms);
        restored = test::keyboard_mapping() == mapping_before;
    }
    EXPECT_TRUE(restored) << "the borrowed keycodes were not given back";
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

TEST_F(X11Output, AnOwnerThatOffersOnlyLatin1IsReadAsUtf8)
{
    auto holder = std::make_unique<test::Child>(
        std::vector<std::string>{"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", "STRING"}, "caf\xE9");
    std::string seen;
    for (int i = 0; i < 200 && seen != "caf\xC3\xA9"; ++i) {
        std::this_thread::sleep_for(10ms);
        try {
            seen = platform->clipboard()->read();
        } catch (const std::exception&) {
        }
    }
    EXPECT_EQ(seen, "caf\xC3\xA9");
}

TEST_F(X11Output, PasteConfirmsSendsCtrlVAndRestoresTheOldText)
{
    test::TargetWindow target;
    auto holder = test::xclip_copy("the user's old text");
    on_worker([&] { deliver(out, QString::fromUtf8(SAMPLE.c_str()), QStringLiteral("paste"), true, true); });
    // The window pasted on Ctrl+V: the clipboard held the new text at that moment.
    EXPECT_EQ(target.wait_text_size(SAMPLE.size() + 1), SAMPLE + " ");
    EXPECT_EQ(test::xclip_paste(), SAMPLE + " ") << "right after the paste";
    std::this_thread::sleep_for(1800ms);  // the restore worker waits 1.5 s
    EXPECT_EQ(test::xclip_paste(), "the user's old text");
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

TEST_F(X11Output, DeliveryGoesOnWhenAModifierStaysHeld)
{
    test::TargetWindow target;
    xdotool("keydown ctrl");
    const auto t0 = std::chrono::steady_clock::now();
    on_worker([&] { deliver(out, QStringLiteral("xyz"), QStringLiteral("type"), true, false); });
    const auto waited = std::chrono::steady_clock::now() - t0;
    const auto events = target.wait_events(6);
    xdotool("keyup ctrl");
    EXPECT_GE(waited, 1400ms) << "it must wait out the 1.5 s limit";
    // The keys arrived while Control was still down (as Ctrl+X, Ctrl+Y, Ctrl+Z).
    int with_ctrl = 0;
    for (const auto& e : events)
        if (e.press && (e.state & test::CONTROL_MASK))
            ++with_ctrl;
    EXPECT_EQ(with_ctrl, 3);
}
