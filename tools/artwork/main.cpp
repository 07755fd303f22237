// talvoro_artwork <folder>: writes talvoro-<N>.png for each icon size, talvoro.svg and
// talvoro.ico (all sizes) into <folder>, drawn by the program's own painting of its idle icon.
#include "ico_file.h"
#include "icons.h"

#include <QBuffer>
#include <QDir>
#include <QCoreApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgGenerator>
#include <cstdio>
#include <stdexcept>

using namespace talvoro;

namespace {

const QString STATE = QStringLiteral("idle");
// The SVG's own coordinate square: the size the geometry is laid out at.
constexpr int SVG_SIZE = 64;

void write_file(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw std::runtime_error("cannot encode a PNG");
    return bytes;
}

QByteArray svg_bytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot open the SVG buffer");
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(SVG_SIZE, SVG_SIZE));
    svg.setViewBox(QRect(0, 0, SVG_SIZE, SVG_SIZE));
    svg.setTitle(QStringLiteral("Talvoro"));
    QPainter painter;
    if (!painter.begin(&svg))
        throw std::runtime_error("cannot paint the SVG");
    paint_icon(painter, SVG_SIZE, STATE);
    painter.end();
    // The generator gives the document's size in millimetres at its resolution; icon loaders take
    // that as the natural size, so it is written as the 64 px square it is drawn on.
    QString text = QString::fromUtf8(bytes);
    text.replace(QRegularExpression(QStringLiteral("<svg width=\"[^\"]*\" height=\"[^\"]*\"")),
                 QStringLiteral("<svg width=\"%1\" height=\"%1\"").arg(SVG_SIZE));
    return text.toUtf8();
}

void render(const QDir& dir)
{
    QList<IcoImage> ico_images;
    for (const int size : ICON_SIZES) {
        const QByteArray png = png_bytes(icon_image(size, STATE));
        write_file(dir.filePath(QStringLiteral("talvoro-%1.png").arg(size)), png);
        ico_images.append({QSize(size, size), png});
    }
    write_file(dir.filePath(QStringLiteral("talvoro.svg")), svg_bytes());
    write_file(dir.filePath(QStringLiteral("talvoro.ico")), ico_file(ico_images));
}

}  // namespace

int main(int argc, char** argv)
{
    // Painting into images and an SVG needs no window system: a build machine or a cross-build
    // host may have no display.
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: talvoro_artwork <output folder>\n");
        return 2;
    }
    const QDir dir(args.at(1));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "talvoro_artwork: cannot make the folder %s\n", qPrintable(dir.path()));
        return 1;
    }
    try {
        render(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvoro_artwork: %s\n", e.what());
        return 1;
    }
    return 0;
}
