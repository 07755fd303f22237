#include "ico_file.h"

#include <QtEndian>
#include <stdexcept>

namespace talvoro {

namespace {

constexpr int HEADER_BYTES = 6;
constexpr int ENTRY_BYTES = 16;
constexpr int MAX_SIDE = 256;

void put_u16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put_u32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// A side of 256 is written as 0: the field is one byte.
char side_byte(int side)
{
    return static_cast<char>(side == MAX_SIDE ? 0 : side);
}

}  // namespace

QByteArray ico_file(const QList<IcoImage>& images)
{
    QByteArray out;
    put_u16(out, 0);  // reserved
    put_u16(out, 1);  // type: icon
    put_u16(out, static_cast<quint16>(images.size()));

    quint32 offset = HEADER_BYTES + ENTRY_BYTES * static_cast<quint32>(images.size());
    for (const IcoImage& image : images) {
        const QSize s = image.size;
        if (s.isEmpty() || s.width() > MAX_SIDE || s.height() > MAX_SIDE || image.png.isEmpty())
            throw std::invalid_argument("an icon image must be 1 to 256 pixels a side and not empty");
        out.append(side_byte(s.width()));
        out.append(side_byte(s.height()));
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        put_u16(out, 1);   // colour planes
        put_u16(out, 32);  // bits per pixel
        put_u32(out, static_cast<quint32>(image.png.size()));
        put_u32(out, offset);
        offset += static_cast<quint32>(image.png.size());
    }
    for (const IcoImage& image : images)
        out.append(image.png);
    return out;
}

}  // namespace talvoro
