// A dictation's delivery when the desktop refuses the portal's keyboard: the text is left on the
// real X clipboard for the user to paste, and delivery reports it not inserted, whether it was to
// be typed or pasted (a paste's restore would take the text away again, so nothing is put back).
#include "output.h"
#include "platform.h"
#include "portal_keystrokes.h"
#include "portal_standin.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace talvoro;

TEST(PortalDelivery, ARefusedKeyboardLeavesTheTextOnTheClipboard)
{
    int argc = 1;
    char name[] = "portal_delivery_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::PortalStandin desk;
    desk.be_the_session_bus();
    desk.reset(QStringLiteral("refuse"));
    const std::unique_ptr<Platform> platform = make_platform();
    ASSERT_STREQ(platform->name(), "x11");
    QTemporaryDir dir;
    const OutputFacilities out{portal::make_portal_keystrokes(QDir(dir.path()).filePath(QStringLiteral("token"))),
                               platform->clipboard(), platform->key_state()};
    DeliveryTiming quick;
    quick.restore_delay_ms = 50;
    for (const char* mode : {"type", "paste"}) {
        SCOPED_TRACE(mode);
        platform->clipboard()->write("the user's own");
        const QString text = QStringLiteral("dictated by %1").arg(QLatin1String(mode));
        EXPECT_FALSE(deliver(out, text, QLatin1String(mode), true, true, quick));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past a restore, were one due
        EXPECT_EQ(platform->clipboard()->read(), (text + QLatin1Char(' ')).toStdString());
    }
    EXPECT_EQ(desk.asks(), 1u) << "the refusal is kept for the run";
    EXPECT_EQ(desk.keysyms(), QString());
}
