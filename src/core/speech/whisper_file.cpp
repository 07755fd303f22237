#include "whisper_file.h"

#include "ggml_file_reader.h"

#include <QFile>
#include <cstdint>
#include <ggml.h>
#include <stdexcept>

namespace talvoro {

void check_whisper_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot open the model file '%1': %2").arg(path, file.errorString()).toStdString());
    GgmlFileReader r(file, path, QStringLiteral("Whisper model"));
    if (r.read<std::uint32_t>() != GGML_FILE_MAGIC_WORD)
        r.bad("bad magic");

    std::int32_t hp[11];
    for (auto& v : hp)
        v = r.read<std::int32_t>();
    const auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state,
                n_text_head, n_text_layer, n_mels, ftype] = hp;
    // Bounds well above every published size; beyond them the engine would allocate blindly.
    const bool plausible = in_range(n_vocab, 1, 1 << 20) && in_range(n_audio_ctx, 1, 1 << 14) &&
                           in_range(n_audio_state, 1, 1 << 14) && in_range(n_audio_head, 1, 1 << 10) &&
                           in_range(n_audio_layer, 1, 1 << 10) && in_range(n_text_ctx, 1, 1 << 14) &&
                           n_text_state == n_audio_state && in_range(n_text_head, 1, 1 << 10) &&
                           in_range(n_text_layer, 1, 1 << 10) && in_range(n_mels, 1, 1 << 10) &&
                           n_audio_state % n_audio_head == 0 && n_text_state % n_text_head == 0 &&
                           in_range(ftype % GGML_QNT_VERSION_FACTOR, 0, 64) && ftype >= 0;
    if (!plausible)
        r.bad("implausible hyper-parameters");

    const auto filter_mels = r.read<std::int32_t>();
    const auto filter_fft = r.read<std::int32_t>();
    if (!in_range(filter_mels, 1, 1 << 10) || !in_range(filter_fft, 1, 1 << 14))
        r.bad("implausible mel filters");
    r.skip(qint64(filter_mels) * filter_fft * 4);

    const auto vocab = r.read<std::int32_t>();
    if (!in_range(vocab, 0, 1 << 20))
        r.bad("implausible vocabulary size");
    for (std::int32_t i = 0; i < vocab; ++i) {
        const auto len = r.read<std::uint32_t>();
        if (len > (1u << 16))
            r.bad("implausible token length");
        r.skip(len);
    }
    r.check_tensors();
}

}  // namespace talvoro
