// The Wayland backend against a real compositor (a headless sway, tests/support/sway.sh): long
// texts of any characters typed through the virtual keyboard into a Qt window on the compositor,
// typing with the user's keymap where it has the text's characters, and the clipboard through
// data-control against another client's (wl-copy, wl-paste), every format of it kept.
#include "e2e_support.h"
#include "platform.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/typing_keymap.h"
#include "layout_keymap.h"

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <future>
#include <sys/mman.h>
#include <unistd.h>

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::e2e::run_tool;

namespace {

// The user's own keyboard, played by a virtual keyboard of the test's with a German keymap, and
// the keymaps the seat hands to every client's keyboard as the keyboard in use changes.
class UsersKeyboard {
public:
    explicit UsersKeyboard(const std::string& keymap) : _display(wl_display_connect(nullptr), wl_display_disconnect)
    {
        if (!_display)
            throw std::runtime_error("no compositor");
        wl_registry* registry = wl_display_get_registry(_display.get());
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
                auto* self = static_cast<UsersKeyboard*>(data);
                if (std::strcmp(iface, wl_seat_interface.name) == 0)
                    self->_seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
                else if (std::strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
                    self->_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                        wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(_display.get());
        if (!_seat || !_manager)
            throw std::runtime_error("the compositor offers no seat or virtual keyboard");
        _keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(_manager, _seat);
        const int fd = ::memfd_create("users-keymap", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, keymap.c_str(), keymap.size() + 1) != static_cast<ssize_t>(keymap.size() + 1))
            throw std::runtime_error("memfd");
        zwp_virtual_keyboard_v1_keymap(_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, keymap.size() + 1);
        ::close(fd);
        // Its keymap reaches the clients' keyboards as the one in use once a key of it is pressed:
        // Shift, which types nothing.
        for (const uint32_t state : {1u, 0u})
            zwp_virtual_keyboard_v1_key(_keyboard, 0, 42, state);
        wl_keyboard* watch = wl_seat_get_keyboard(_seat);
        static const wl_keyboard_listener keys = {
            [](void* data, wl_keyboard*, uint32_t, int32_t fd, uint32_t size) {
                void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (map != MAP_FAILED) {
                    static_cast<UsersKeyboard*>(data)->_last_keymap.assign(
                        static_cast<const char*>(map), ::strnlen(static_cast<const char*>(map), size));
                    ::munmap(map, size);
                }
                ::close(fd);
            },
            [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
            [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
            [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
            [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
            [](void*, wl_keyboard*, int32_t, int32_t) {}};
        wl_keyboard_add_listener(watch, &keys, this);
        wl_display_roundtrip(_display.get());
    }

    // The keymap the seat sent last, once the compositor's news has been read.
    std::string last_keymap()
    {
        wl_display_roundtrip(_display.get());
        return _last_keymap;
    }

private:
    std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> _display;
    wl_seat* _seat = nullptr;
    zwp_virtual_keyboard_manager_v1* _manager = nullptr;
    zwp_virtual_keyboard_v1* _keyboard = nullptr;
    std::string _last_keymap;
};

class WaylandOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty())
            GTEST_SKIP() << "needs a Wayland compositor (tests/support/sway.sh runs sway; install sway)";
        platform = make_platform();
        ASSERT_STREQ(platform->name(), "wayland") << platform->description();
    }

    // What another client copied: `data` as `type`, served by wl-copy until it is replaced.
    static void copy_as(const QString& type, const QByteArray& data)
    {
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), {"--type", type});
        ASSERT_TRUE(copy.waitForStarted(5000));
        copy.write(data);
        copy.closeWriteChannel();
        ASSERT_TRUE(copy.waitForFinished(10000));
        ASSERT_EQ(copy.exitCode(), 0) << copy.readAllStandardError().toStdString();
    }

    static QByteArray paste_as(const QString& type)
    {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), {"--no-newline", "--type", type});
        EXPECT_TRUE(paste.waitForFinished(10000));
        return paste.readAllStandardOutput();
    }

    std::unique_ptr<Platform> platform;
};

// Far more different characters than one keymap holds, and more keys than the socket holds at
// once; typed from a worker thread, as a dictation's text is.
TEST_F(WaylandOutput, LongTextsOfAnyCharactersArriveWhole)
{
    QTemporaryDir dir;
    e2e::TargetWindow target(dir.filePath("target.txt"), QString(), true);
    std::u32string text = U"Grüße, 1½ ✓ \U0001F600\n";
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp)
        text += cp;
    text += U"\nand back to ASCII. ";
    const std::string utf8 = QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
    std::async(std::launch::async, [&] { platform->synthesizer()->type_text(utf8); }).get();
    QString got;
    EXPECT_TRUE(eventually([&] { return (got = target.text()) == QString::fromStdString(utf8); }, 60))
        << got.size() << " characters: " << got.left(80).toStdString();
}

// Text the user's keymap can type goes with that keymap, so the window reads the keys as it
// reads the user's; a character it lacks brings the keymap made for the text.
TEST_F(WaylandOutput, TheUsersKeymapTypesWhatItCan)
{
    const std::string german = test::layout_keymap("de");
    ASSERT_FALSE(german.empty()) << "the system's keyboard layouts (xkb-data) are missing";
    QTemporaryDir dir;
    e2e::TargetWindow target(dir.filePath("target.txt"), QString(), true);
    UsersKeyboard user(german);
    ASSERT_EQ(user.last_keymap().find(wayland::OWN_KEYMAP_MARK), std::string::npos);
    struct Case {
        const char* text;
        bool users_keymap;
    };
    QString typed;
    for (const Case& c : {Case{"Z\xC3\xBCrich @ 5\xE2\x82\xAC, Stra\xC3\x9F" "e\n", true},  // Zürich @ 5€, Straße
                          Case{"\xD0\x96", false}}) {                                         // Ж
        SCOPED_TRACE(c.text);
        std::async(std::launch::async, [&] { platform->synthesizer()->type_text(c.text); }).get();
        typed += QString::fromUtf8(c.text);
        QString got;
        EXPECT_TRUE(eventually([&] { return (got = target.text()) == typed; }, 30)) << got.toStdString();
        const std::string keymap = user.last_keymap();
        EXPECT_EQ(keymap.find(wayland::OWN_KEYMAP_MARK) == std::string::npos, c.users_keymap);
        if (c.users_keymap)
            EXPECT_EQ(keymap, german);
    }
}

TEST_F(WaylandOutput, TheClipboardIsReadAndWrittenInEveryFormat)
{
    const auto clipboard = platform->clipboard();
    // Text both ways, marked for clipboard histories to leave out.
    copy_as("text/plain;charset=utf-8", "copied by another client \xE2\x9C\x93");
    EXPECT_EQ(clipboard->read(), "copied by another client \xE2\x9C\x93");
    clipboard->write("dictated Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(paste_as("text/plain"), "dictated Gr\xC3\xBC\xC3\x9F" "e");
    const QString types = run_tool(QStringLiteral("wl-paste"), {"--list-types"}).out;
    EXPECT_TRUE(types.contains("x-kde-passwordManagerHint")) << types.toStdString();

    // An image with every byte value: read whole, refused past the limit, and put back exactly.
    QByteArray image;
    for (int i = 0; i < 3 * 65536 + 17; ++i)
        image += static_cast<char>(i * 7);
    copy_as("image/png", image);
    const std::optional<ClipboardContents> all = clipboard->read_all(std::size_t{1} << 20);
    ASSERT_TRUE(all);
    const auto png = std::find_if(all->begin(), all->end(), [](const ClipboardFormat& f) { return f.name == "image/png"; });
    ASSERT_NE(png, all->end());
    EXPECT_EQ(png->data, image.toStdString());
    EXPECT_FALSE(clipboard->read_all(static_cast<std::size_t>(image.size()) - 1));
    clipboard->write("in between");
    clipboard->write_all(*all);
    EXPECT_EQ(paste_as("image/png"), image);
}

}  // namespace
