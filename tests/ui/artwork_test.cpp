// The artwork renderer run as a program: the icon files it writes, checked against the
// program's own drawing of its tray icon.
#include "icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace talvoro;

namespace {

QImage argb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

struct RunResult {
    int exit_code;
    QString error_output;
};

RunResult run_renderer(const QStringList& args)
{
    QProcess p;
    p.start(QString::fromLocal8Bit(std::getenv("TALVORO_ARTWORK")), args);
    EXPECT_TRUE(p.waitForFinished(60000)) << "the renderer did not finish";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError())};
}

class ArtworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "artwork_test";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
        ASSERT_TRUE(out.isValid());
        // A folder that does not exist yet: the renderer makes it.
        folder = out.filePath(QStringLiteral("icons/hicolor"));
        const RunResult run = run_renderer({folder});
        ASSERT_EQ(run.exit_code, 0) << run.error_output.toStdString();
    }
    static QString file(const QString& name) { return folder + QLatin1Char('/') + name; }
    static QString png(int size) { return file(QStringLiteral("talvoro-%1.png").arg(size)); }

    static inline QTemporaryDir out;
    static inline QString folder;
};

TEST_F(ArtworkTest, EachPngIsTheTrayIconAtItsSize)
{
    const QIcon tray = make_icon(QStringLiteral("idle"));
    for (const int size : ICON_SIZES) {
        const QImage image(png(size));
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        EXPECT_EQ(argb(image), argb(tray.pixmap(size, size).toImage())) << size;
    }
    // The idle state, not another one that happens to share the geometry.
    EXPECT_NE(argb(QImage(png(32))), argb(make_icon(QStringLiteral("recording")).pixmap(32, 32).toImage()));
}

TEST_F(ArtworkTest, IcoListsEverySizeAndHoldsThePngs)
{
    QFile ico(file(QStringLiteral("talvoro.ico")));
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
    const QByteArray bytes = ico.readAll();
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    ASSERT_GE(bytes.size(), 6);
    EXPECT_EQ(u16(0), 0);
    EXPECT_EQ(u16(2), 1);  // an icon, not a cursor
    ASSERT_EQ(u16(4), ICON_SIZES.size());
    ASSERT_GE(bytes.size(), 6 + 16 * qsizetype(ICON_SIZES.size()));

    quint32 expected_offset = 6 + 16 * ICON_SIZES.size();
    for (size_t i = 0; i < ICON_SIZES.size(); ++i) {
        const int size = ICON_SIZES[i];
        const qsizetype entry = 6 + 16 * qsizetype(i);
        const int side = size == 256 ? 0 : size;
        EXPECT_EQ(static_cast<unsigned char>(bytes[entry]), side) << size;
        EXPECT_EQ(static_cast<unsigned char>(bytes[entry + 1]), side) << size;
        EXPECT_EQ(u16(entry + 4), 1) << size;
        EXPECT_EQ(u16(entry + 6), 32) << size;
        const quint32 length = u32(entry + 8);
        const quint32 offset = u32(entry + 12);
        EXPECT_EQ(offset, expected_offset) << size;
        ASSERT_LE(qsizetype(offset) + qsizetype(length), bytes.size()) << size;
        // The entry's data is the PNG shipped at that size, byte for byte.
        QFile shipped(png(size));
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        EXPECT_EQ(bytes.mid(offset, length), shipped.readAll()) << size;
        expected_offset = offset + length;
    }
    EXPECT_EQ(qsizetype(expected_offset), bytes.size()) << "bytes after the last image";
}

TEST_F(ArtworkTest, SvgDrawsTheSameArtworkAt256)
{
    QSvgRenderer svg(file(QStringLiteral("talvoro.svg")));
    ASSERT_TRUE(svg.isValid());
    EXPECT_EQ(svg.defaultSize(), QSize(64, 64));
    QImage drawn(256, 256, QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();

    // Antialiased edges may differ by a little; the shapes and colours may not.
    const QImage expected = argb(QImage(png(256)));
    int far_off = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            far_off += d > 64;
        }
    }
    EXPECT_LT(far_off, 256 * 256 / 500) << "pixels that differ by more than a quarter";
    EXPECT_EQ(QColor(drawn.pixel(40, 128)), QColor(state_color(QStringLiteral("idle"))));
    EXPECT_EQ(QColor(drawn.pixel(128, 96)), QColor(Qt::white));
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
}

TEST_F(ArtworkTest, FailsWithAMessageWhenItCannotWrite)
{
    struct Case {
        const char* what;
        QStringList args;
        int exit_code;
    };
    const QString a_file = png(16);  // a file where a folder is wanted
    const Case cases[] = {
        {"no folder", {}, 2},
        {"two folders", {folder, folder}, 2},
        {"a file as the folder", {a_file}, 1},
        {"a folder under a file", {a_file + QStringLiteral("/sub")}, 1},
    };
    for (const Case& c : cases) {
        const RunResult run = run_renderer(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
        EXPECT_FALSE(run.error_output.trimmed().isEmpty()) << c.what;
    }
}

}  // namespace
