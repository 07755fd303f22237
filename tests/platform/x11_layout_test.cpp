// Typing with two keyboard layouts ("us,ru"), each locked in turn: the keys of the layout in
// use type the text, and characters that layout does not have come from a lent keycode.
#include "platform.h"
#include "x11_grab.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

using namespace talvoro;

namespace {

class X11Layout : public test::X11PlatformTest {
protected:
    void SetUp() override
    {
        test::X11PlatformTest::SetUp();
        if (testing::Test::IsSkipped())
            return;
        ASSERT_EQ(std::system("setxkbmap -layout us,ru"), 0);
    }
    void TearDown() override
    {
        if (!have_display_)
            return;
        test::lock_keyboard_group(0);
        EXPECT_EQ(std::system("setxkbmap -layout us"), 0);
    }
    bool have_display_ = test::have_display();
};

}  // namespace

TEST_F(X11Layout, TypesTheTextInEitherLockedGroup)
{
    const std::string text = "abc hello \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ABC, 1.5!";  // "привет"
    for (int group : {1, 0}) {
        SCOPED_TRACE("group " + std::to_string(group));
        test::lock_keyboard_group(group);
        test::TargetWindow target;
        std::async(std::launch::async, [&] { platform->synthesizer()->type_text(text); }).get();
        EXPECT_EQ(target.wait_text_size(text.size()), text);
    }
}
