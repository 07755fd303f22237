#include "vad_file.h"

#include "ggml_file_reader.h"

#include <QFile>
#include <cstdint>
#include <stdexcept>

namespace talvoro {

void check_vad_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("cannot open the voice-activity model file '%1': %2").arg(path, file.errorString()).toStdString());
    GgmlFileReader r(file, path, QStringLiteral("voice-activity model"));
    if (r.read<std::uint32_t>() != GGML_FILE_MAGIC_WORD)
        r.bad("bad magic");

    const auto type_len = r.read<std::int32_t>();
    if (!in_range(type_len, 0, 256))
        r.bad("implausible model type");
    r.skip(type_len);
    r.skip(3 * sizeof(std::int32_t));  // version
    const auto n_window = r.read<std::int32_t>();
    const auto n_context = r.read<std::int32_t>();
    if (!in_range(n_window, 1, 1 << 16) || !in_range(n_context, 0, 1 << 16))
        r.bad("implausible window");

    // The engine builds exactly four encoder layers from these arrays.
    const auto layers = r.read<std::int32_t>();
    if (layers != 4)
        r.bad("implausible encoder layers");
    for (std::int32_t i = 0; i < 3 * layers; ++i)
        if (!in_range(r.read<std::int32_t>(), 1, 1 << 14))
            r.bad("implausible encoder layer size");
    for (int i = 0; i < 4; ++i)  // LSTM input and hidden sizes, final convolution in and out
        if (!in_range(r.read<std::int32_t>(), 1, 1 << 14))
            r.bad("implausible layer size");
    r.check_tensors();
}

}  // namespace talvoro
