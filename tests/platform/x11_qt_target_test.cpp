// Delivery into a real toolkit's text field: a Qt line edit on the X server, which keeps its own
// copy of the keyboard map and must follow the synthesizer's borrowed keycode.
#include "output.h"
#include "platform.h"
#include "qt_spin.h"
#include "x11_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <future>

using namespace talvoro;

namespace {

const QString SAMPLE = QString::fromUtf8("caf\xC3\xA9 \xE2\x80\x93 ok \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC");

using test::spin_until;

class QtTarget : public test::X11PlatformTest {
protected:
    static void SetUpTestSuite()
    {
        if (!test::have_display())
            return;
        static int argc = 1;
        static char name[] = "x11_qt_target_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    void SetUp() override
    {
        X11PlatformTest::SetUp();
        if (platform)
            out = {platform->synthesizer(), platform->clipboard(), platform->key_state()};
    }
    // A focused editor; false when the window never got the focus.
    bool show(QWidget& w)
    {
        w.resize(400, 120);
        w.show();
        w.activateWindow();
        w.setFocus();
        spin_until([&] { return w.hasFocus() && QApplication::focusWidget() == &w; });
        return w.hasFocus();
    }
    static QApplication* app;
    OutputFacilities out;
};

QApplication* QtTarget::app = nullptr;

}  // namespace

TEST_F(QtTarget, TypedTextArrivesExactly)
{
    QPlainTextEdit edit;
    ASSERT_TRUE(show(edit));
    const QString text = SAMPLE + QStringLiteral(" Hello, World!\nsecond line");
    auto typing = std::async(std::launch::async,
                             [&] { deliver(out, text, QStringLiteral("type"), true, false); });
    spin_until([&] { return edit.toPlainText().size() >= text.size(); });
    typing.get();
    EXPECT_EQ(edit.toPlainText(), text);
}

TEST_F(QtTarget, PastedTextArrivesAndTheClipboardComesBack)
{
    auto holder = test::xclip_copy("before");
    QLineEdit edit;
    ASSERT_TRUE(show(edit));
    auto pasting = std::async(std::launch::async, [&] { deliver(out, SAMPLE, QStringLiteral("paste"), true, true); });
    spin_until([&] { return edit.text().size() >= SAMPLE.size() + 1; });
    pasting.get();
    EXPECT_EQ(edit.text(), SAMPLE + QStringLiteral(" "));
    // The restore worker waits 1.5 s.
    std::string now;
    spin_until([&] {
        try {
            now = test::xclip_paste();
        } catch (const std::exception& e) {
            now = e.what();
        }
        return now == "before";
    });
    EXPECT_EQ(now, "before");
}
