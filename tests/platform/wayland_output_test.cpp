// The Wayland backend against a real compositor (a headless sway, tests/support/sway.sh): long
// texts of any characters typed through the virtual keyboard into a Qt window on the compositor,
// and the clipboard through data-control against another client's (wl-copy, wl-paste), every
// format of it kept.
#include "e2e_support.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <future>

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::e2e::run_tool;

namespace {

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
