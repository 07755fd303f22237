#pragma once
// A Windows icon file whose images are stored as PNG data, which Windows reads from Vista on.
#include <QByteArray>
#include <QList>
#include <QSize>

namespace talvoro {

struct IcoImage {
    QSize size;       // at most 256 x 256
    QByteArray png;   // the image, encoded as PNG
};

// The bytes of an .ico file holding `images` in their order; throws std::invalid_argument for
// an image the format cannot describe (empty, or larger than 256 px).
QByteArray ico_file(const QList<IcoImage>& images);

}  // namespace talvoro
