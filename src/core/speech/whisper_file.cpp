#include "whisper_file.h"

#include <QFile>
#include <cstdint>
#include <cstring>
#include <ggml.h>
#include <stdexcept>

namespace talvoro {
namespace {

constexpr std::uint32_t GGML_MAGIC = 0x67676d6c;  // "ggml"

class Reader {
public:
    Reader(QFile& file, const QString& name) : _file(file), _name(name), _size(file.size()) {}

    template <typename T>
    T read()
    {
        T value{};
        need(sizeof(T));
        if (_file.read(reinterpret_cast<char*>(&value), sizeof(T)) != static_cast<qint64>(sizeof(T)))
            truncated();
        _pos += static_cast<qint64>(sizeof(T));
        return value;
    }

    void skip(qint64 bytes)
    {
        need(bytes);
        _pos += bytes;
        if (!_file.seek(_pos))
            truncated();
    }

    bool at_end() const { return _pos == _size; }

    [[noreturn]] void bad(const char* what) const
    {
        throw std::runtime_error(
            QStringLiteral("the model file '%1' is not a usable Whisper model (%2)").arg(_name, QLatin1String(what)).toStdString());
    }

private:
    void need(qint64 bytes)
    {
        if (bytes < 0 || _size - _pos < bytes)
            truncated();
    }
    [[noreturn]] void truncated() const
    {
        throw std::runtime_error(
            QStringLiteral("the model file '%1' is truncated or damaged; delete it to download it again").arg(_name).toStdString());
    }

    QFile& _file;
    QString _name;
    qint64 _size;
    qint64 _pos = 0;
};

bool in_range(std::int32_t v, std::int32_t lo, std::int32_t hi)
{
    return v >= lo && v <= hi;
}

}  // namespace

void check_whisper_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot open the model file '%1': %2").arg(path, file.errorString()).toStdString());
    Reader r(file, path);
    if (r.read<std::uint32_t>() != GGML_MAGIC)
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

    while (!r.at_end()) {
        const auto n_dims = r.read<std::int32_t>();
        const auto name_len = r.read<std::int32_t>();
        const auto ttype = r.read<std::int32_t>();
        if (!in_range(n_dims, 1, 4) || !in_range(name_len, 1, 1024) || !in_range(ttype, 0, GGML_TYPE_COUNT - 1))
            r.bad("bad tensor header");
        const auto type = static_cast<ggml_type>(ttype);
        const std::int64_t block = ggml_blck_size(type);
        const std::size_t type_size = ggml_type_size(type);
        if (block <= 0 || type_size == 0)
            r.bad("unknown tensor type");
        std::int64_t elements = 1;
        std::int64_t ne0 = 0;
        for (int d = 0; d < n_dims; ++d) {
            const auto ne = r.read<std::int32_t>();
            if (!in_range(ne, 1, 1 << 24))
                r.bad("bad tensor shape");
            if (d == 0)
                ne0 = ne;
            elements *= ne;
            if (elements > (std::int64_t(1) << 36))
                r.bad("bad tensor shape");
        }
        if (ne0 % block != 0)
            r.bad("bad tensor shape");
        r.skip(name_len);
        r.skip(elements / block * static_cast<std::int64_t>(type_size));
    }
}

}  // namespace talvoro
