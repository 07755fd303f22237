// Keystrokes through the desktop portal's RemoteDesktop interface, against the portal stand-in on
// a private session bus: the keys arrive as the right key symbols, the user is asked once and its
// answer kept as a restore token for the next start, and a refusal or a closed session makes the
// keys fail (delivery then leaves the text on the clipboard) without asking again.
#include "portal_keystrokes.h"
#include "portal_standin.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using talvoro::KeystrokeSynthesizer;
using talvoro::portal::make_portal_keystrokes;
using talvoro::test::PortalStandin;

namespace {

class PortalKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "portal_keystrokes_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        desk = new PortalStandin();
        desk->be_the_session_bus();
    }
    static void TearDownTestSuite()
    {
        delete desk;
        desk = nullptr;
    }
    void SetUp() override { desk->reset(); }

    QString token_file() const { return QDir(dir.path()).filePath(QStringLiteral("remote_desktop_token")); }
    QString token() const { return QString::fromUtf8(talvoro::test::read_file(token_file())); }

    inline static PortalStandin* desk = nullptr;
    QTemporaryDir dir;
};

}  // namespace

TEST_F(PortalKeys, TypesKeySymbolsAndAsksOnceForEveryStartAfter)
{
    auto keys = make_portal_keystrokes(token_file());
    EXPECT_EQ(desk->asks(), 0u) << "nothing is asked before the first key";
    // A letter, Latin-1, a character without a legacy symbol, a Windows and a Unix line break.
    keys->type_text("H\xc3\xa9\xf0\x9f\x98\x80\r\n\n");
    keys->send_chord({17, 0x56});  // Ctrl+V
    EXPECT_EQ(desk->keysyms(), "0x48+ 0x48- 0xe9+ 0xe9- 0x101f600+ 0x101f600- 0xff0d+ 0xff0d- 0xff0d+ 0xff0d- "
                               "0xffe3+ 0x76+ 0x76- 0xffe3-");
    EXPECT_EQ(desk->asks(), 1u);
    const QString first = token();
    ASSERT_FALSE(first.isEmpty()) << "the restore token is kept";

    // The next start restores the session with the token, and keeps the new one it is given.
    // Delivery types from a worker thread, which waits for the portal's answers without an event
    // loop of its own.
    keys = make_portal_keystrokes(token_file());
    std::thread([&] { keys->type_text("a"); }).join();
    EXPECT_EQ(desk->asks(), 1u) << "asked again although a token was kept";
    EXPECT_FALSE(token().isEmpty());
    EXPECT_NE(token(), first) << "a token is good for one restore";
    EXPECT_TRUE(desk->keysyms().endsWith("0x61+ 0x61-"));

    // A token the desktop no longer knows (its permissions were withdrawn) means asking again.
    desk->reset();
    keys = make_portal_keystrokes(token_file());
    keys->type_text("b");
    EXPECT_EQ(desk->asks(), 1u);
    EXPECT_EQ(desk->keysyms(), "0x62+ 0x62-");
}

TEST_F(PortalKeys, ARefusedOrClosedSessionFailsEveryKeyWithoutAskingAgain)
{
    struct Case {
        const char* what;
        bool refuse;  // else the session is granted, then closed by the desktop
    };
    for (const Case& c : {Case{"the user refuses", true}, Case{"the desktop closes the session", false}}) {
        SCOPED_TRACE(c.what);
        desk->reset(c.refuse ? QStringLiteral("refuse") : QStringLiteral("grant"));
        QFile::remove(token_file());
        auto keys = make_portal_keystrokes(token_file());
        if (!c.refuse) {
            keys->type_text("x");
            desk->close_sessions();
        }
        EXPECT_THROW(keys->type_text("y"), std::runtime_error);
        EXPECT_THROW(keys->send_chord({17, 0x56}), std::runtime_error);
        EXPECT_THROW(keys->press_key(0x41), std::runtime_error);
        EXPECT_EQ(desk->asks(), 1u);
        EXPECT_EQ(desk->keysyms(), c.refuse ? QString() : QStringLiteral("0x78+ 0x78-"));
        EXPECT_EQ(QFile::exists(token_file()), !c.refuse);
    }
}
