// A paste puts back what the clipboard held before in every format it was offered in: an
// image that another program copied survives a dictation pasted over it, the clipboard from before
// the first of quick pastes is the one given back, and a slow owner's text is never lost. The
// dictated text carries the mark that keeps it out of clipboard histories.
#include "output.h"
#include "platform.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

// A 1x1 PNG: bytes that are no text, NULs included.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
                      "\0\0\0\rIDATx\x9c" "c\xf8\x0f\0\0\x01\x01\0\x05\x18\xd8N\0\0\0\0IEND\xae" "B`\x82",
                      67);

std::string clipboard_as(const char* target)
{
    return test::run(std::string("xclip -o -selection clipboard -t ") + target + " 2>/dev/null");
}

// Polls (bounded) until the clipboard offers `want` as `target`.
bool clipboard_becomes(const char* target, const std::string& want)
{
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        try {
            if (clipboard_as(target) == want)
                return true;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class X11ClipboardFormats : public test::X11PlatformTest {};

}  // namespace

TEST_F(X11ClipboardFormats, AnImageOnTheClipboardIsPutBackAfterThePaste)
{
    test::TargetWindow target;
    test::Child holder({"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", "image/png"}, PNG);
    ASSERT_TRUE(clipboard_becomes("image/png", PNG)) << "xclip did not take the clipboard";
    EXPECT_EQ(platform->clipboard()->read(), "") << "an image is no text";

    OutputFacilities out{platform->synthesizer(), platform->clipboard(), platform->key_state()};
    std::async(std::launch::async, [&] { deliver(out, QStringLiteral("dictated"), QStringLiteral("paste")); }).get();
    EXPECT_EQ(target.wait_text_size(9), "dictated ");
    EXPECT_TRUE(clipboard_becomes("image/png", PNG)) << "the image was not put back";
    EXPECT_NE(clipboard_as("TARGETS").find("image/png"), std::string::npos);
}

TEST_F(X11ClipboardFormats, ADictationIsMarkedForClipboardHistoriesToLeaveOutAndTheUsersContentIsNot)
{
    const auto clipboard = platform->clipboard();
    test::Child holder({"xclip", "-quiet", "-i", "-selection", "clipboard", "-t", "image/png"}, PNG);
    ASSERT_TRUE(clipboard_becomes("image/png", PNG)) << "xclip did not take the clipboard";
    const auto users = clipboard->read_all(RESTORE_LIMIT_BYTES);
    ASSERT_TRUE(users.has_value());

    clipboard->write("dictated");
    EXPECT_EQ(clipboard_as("x-kde-passwordManagerHint"), "secret");
    EXPECT_NE(clipboard_as("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "dictated");

    clipboard->write_all(*users);  // what a restore does
    EXPECT_EQ(clipboard_as("image/png"), PNG);
    EXPECT_EQ(clipboard_as("TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
}

TEST_F(X11ClipboardFormats, QuickPastesGiveBackTheClipboardFromBeforeTheFirst)
{
    test::TargetWindow target;
    const auto holder = test::xclip_copy("the user's text");
    OutputFacilities out{platform->synthesizer(), platform->clipboard(), platform->key_state()};
    DeliveryTiming timing;
    timing.restore_delay_ms = 500;
    std::async(std::launch::async, [&] {
        deliver(out, QStringLiteral("one"), QStringLiteral("paste"), true, true, timing);
        deliver(out, QStringLiteral("two"), QStringLiteral("paste"), true, true, timing);
    }).get();
    EXPECT_EQ(target.wait_text_size(8), "one two ");
    EXPECT_TRUE(clipboard_becomes("UTF8_STRING", "the user's text")) << "not put back";
    std::this_thread::sleep_for(800ms);  // both restores are due by now
    EXPECT_EQ(clipboard_as("UTF8_STRING"), "the user's text");
}

TEST_F(X11ClipboardFormats, ASlowOwnersTextIsNeverLost)
{
    struct Case {
        std::chrono::milliseconds delay;
        bool pasted;  // else typed, with the clipboard left to its owner
    };
    for (const Case c : {Case{200ms, true}, Case{1500ms, false}}) {
        SCOPED_TRACE(c.delay.count());
        test::TargetWindow target;
        test::SlowClipboardOwner owner("the user's text", c.delay);
        OutputFacilities out{platform->synthesizer(), platform->clipboard(), platform->key_state()};
        DeliveryTiming timing;
        timing.restore_delay_ms = 100;
        std::async(std::launch::async, [&] {
            deliver(out, QStringLiteral("dictated"), QStringLiteral("paste"), true, true, timing);
        }).get();
        EXPECT_EQ(target.wait_text_size(9), "dictated ");
        const bool ctrl_v = !target.events().empty() && target.events().front().keysym == test::KEYSYM_CONTROL_L;
        EXPECT_EQ(ctrl_v, c.pasted);
        if (c.pasted) {
            EXPECT_TRUE(clipboard_becomes("UTF8_STRING", "the user's text")) << "not put back";
        } else {
            std::this_thread::sleep_for(300ms);  // room for a wrong restore
            EXPECT_TRUE(owner.owns()) << "the clipboard was taken from its slow owner";
        }
    }
}
