#include "whisper_quantize.h"

#include "whisper_file.h"

#include <QFile>
#include <QSaveFile>
#include <array>
#include <cstdint>
#include <cstring>
#include <ggml.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvoro {
namespace {

// Kept at full precision: the convolutions, whose weights the engine always reads as 16-bit
// (published files store them with three dimensions, which are never quantised anyway), and the
// position tables, as the engine's tool keeps them.
constexpr std::array<const char*, 6> KEPT_AS_THEY_ARE = {
    "encoder.conv1.weight",         "encoder.conv1.bias",           "encoder.conv2.weight",
    "encoder.conv2.bias",           "encoder.positional_embedding", "decoder.positional_embedding",
};

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

class Copier {
public:
    Copier(QFile& in, QSaveFile& out) : _in(in), _out(out) {}

    // Reads `n` bytes (the input was checked, so a short read is a file changed meanwhile).
    void read(void* to, qint64 n)
    {
        if (_in.read(static_cast<char*>(to), n) != n)
            fail(QStringLiteral("the model file '%1' changed while it was read").arg(_in.fileName()));
    }
    void write(const void* from, qint64 n)
    {
        if (_out.write(static_cast<const char*>(from), n) != n)
            fail(QStringLiteral("cannot write '%1': %2").arg(_out.fileName(), _out.errorString()));
    }
    template <typename T>
    T read_value()
    {
        T v{};
        read(&v, sizeof v);
        return v;
    }
    template <typename T>
    void write_value(T v)
    {
        write(&v, sizeof v);
    }
    template <typename T>
    T copy_value()
    {
        const T v = read_value<T>();
        write_value(v);
        return v;
    }
    void copy_bytes(qint64 n)
    {
        std::vector<char> buffer(static_cast<std::size_t>(std::min<qint64>(n, 1 << 20)));
        while (n > 0) {
            const qint64 piece = std::min<qint64>(n, static_cast<qint64>(buffer.size()));
            read(buffer.data(), piece);
            write(buffer.data(), piece);
            n -= piece;
        }
    }
    bool at_end() const { return _in.atEnd(); }

private:
    QFile& _in;
    QSaveFile& _out;
};

bool kept(const std::string& name)
{
    for (const char* k : KEPT_AS_THEY_ARE)
        if (name == k)
            return true;
    return false;
}

// One tensor: its header as it is, then its data, a matrix of 16- or 32-bit floats in 8-bit blocks.
void copy_tensor(Copier& c)
{
    const auto n_dims = c.read_value<std::int32_t>();
    const auto name_len = c.read_value<std::int32_t>();
    const auto ttype = c.read_value<std::int32_t>();
    std::array<std::int32_t, 4> ne{1, 1, 1, 1};
    for (int d = 0; d < n_dims; ++d)
        ne[static_cast<std::size_t>(d)] = c.read_value<std::int32_t>();
    std::string name(static_cast<std::size_t>(name_len), '\0');
    c.read(name.data(), name_len);

    const std::int64_t elements = std::int64_t(ne[0]) * ne[1] * ne[2] * ne[3];
    const auto type = static_cast<ggml_type>(ttype);
    const bool floats = type == GGML_TYPE_F16 || type == GGML_TYPE_F32;
    const bool quantize = n_dims == 2 && floats && !kept(name) && ne[0] % ggml_blck_size(GGML_TYPE_Q8_0) == 0;

    c.write_value(n_dims);
    c.write_value(name_len);
    c.write_value<std::int32_t>(quantize ? GGML_TYPE_Q8_0 : ttype);
    for (int d = 0; d < n_dims; ++d)
        c.write_value(ne[static_cast<std::size_t>(d)]);
    c.write(name.data(), name_len);

    const auto data_bytes = static_cast<qint64>(elements / ggml_blck_size(type) * static_cast<std::int64_t>(ggml_type_size(type)));
    if (!quantize) {
        c.copy_bytes(data_bytes);
        return;
    }
    std::vector<float> values(static_cast<std::size_t>(elements));
    if (type == GGML_TYPE_F16) {
        std::vector<ggml_fp16_t> halves(static_cast<std::size_t>(elements));
        c.read(halves.data(), data_bytes);
        for (std::size_t i = 0; i < halves.size(); ++i)
            values[i] = ggml_fp16_to_fp32(halves[i]);
    } else {
        c.read(values.data(), data_bytes);
    }
    std::vector<char> blocks(ggml_row_size(GGML_TYPE_Q8_0, ne[0]) * static_cast<std::size_t>(elements / ne[0]));
    const std::size_t written =
        ggml_quantize_chunk(GGML_TYPE_Q8_0, values.data(), blocks.data(), 0, elements / ne[0], ne[0], nullptr);
    c.write(blocks.data(), static_cast<qint64>(written));
}

}  // namespace

bool holds_float_weights(const QString& path)
{
    QFile file(path);
    std::int32_t header[12] = {};  // the magic, ten sizes and the file type
    if (!file.open(QIODevice::ReadOnly) || file.read(reinterpret_cast<char*>(header), sizeof header) != sizeof header)
        return false;
    const std::int32_t ftype = header[11] % GGML_QNT_VERSION_FACTOR;
    return ftype == GGML_FTYPE_ALL_F32 || ftype == GGML_FTYPE_MOSTLY_F16;
}

void quantize_whisper_file(const QString& in, const QString& out)
{
    check_whisper_file(in);  // every count and length below is then within the file
    static std::once_flag tables;
    std::call_once(tables, [] {
        // The engine fills its half-precision tables when its first context is made.
        ggml_init_params p{0, nullptr, false};
        ggml_free(ggml_init(p));
    });

    QFile source(in);
    if (!source.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot open the model file '%1': %2").arg(in, source.errorString()));
    QSaveFile target(out);
    if (!target.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write '%1': %2").arg(out, target.errorString()));
    Copier c(source, target);

    c.copy_value<std::uint32_t>();  // magic
    for (int i = 0; i < 10; ++i)
        c.copy_value<std::int32_t>();  // the sizes of the model
    c.read_value<std::int32_t>();      // its file type, now 8-bit blocks of the engine's format version
    c.write_value<std::int32_t>(GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q8_0);
    const auto n_mel = c.copy_value<std::int32_t>();
    const auto n_fft = c.copy_value<std::int32_t>();
    c.copy_bytes(qint64(n_mel) * n_fft * 4);
    const auto n_vocab = c.copy_value<std::int32_t>();
    for (std::int32_t i = 0; i < n_vocab; ++i)
        c.copy_bytes(c.copy_value<std::uint32_t>());
    while (!c.at_end())
        copy_tensor(c);
    if (!target.commit())
        fail(QStringLiteral("cannot write '%1': %2").arg(out, target.errorString()));
}

}  // namespace talvoro
