#include "ggml_file_reader.h"

#include "engine_errors.h"

#include <ggml.h>
#include <stdexcept>

namespace talvoro {

GgmlFileReader::GgmlFileReader(QFile& file, const QString& path, const QString& kind)
    : _file(file), _path(path), _kind(kind), _size(file.size())
{
}

void GgmlFileReader::_read_into(void* out, qint64 bytes)
{
    _need(bytes);
    if (_file.read(static_cast<char*>(out), bytes) != bytes)
        _truncated();
    _pos += bytes;
}

void GgmlFileReader::skip(qint64 bytes)
{
    _need(bytes);
    _pos += bytes;
    if (!_file.seek(_pos))
        _truncated();
}

void GgmlFileReader::_need(qint64 bytes) const
{
    if (bytes < 0 || _size - _pos < bytes)
        _truncated();
}

void GgmlFileReader::bad(const char* what) const
{
    throw std::runtime_error((QStringLiteral("the %1 file '%2' is not usable (%3)").arg(_kind, _path, QLatin1String(what)) +
                              QLatin1String(REPAIR_HINT))
                                 .toStdString());
}

void GgmlFileReader::_truncated() const
{
    throw std::runtime_error(
        (QStringLiteral("the %1 file '%2' is truncated or damaged").arg(_kind, _path) + QLatin1String(REPAIR_HINT))
            .toStdString());
}

void GgmlFileReader::check_tensors()
{
    while (!at_end()) {
        const auto n_dims = read<std::int32_t>();
        const auto name_len = read<std::int32_t>();
        const auto ttype = read<std::int32_t>();
        if (!in_range(n_dims, 0, 4))
            bad("a tensor with more dimensions than a model has");
        if (!in_range(name_len, 1, 1024) || !in_range(ttype, 0, GGML_TYPE_COUNT - 1))
            bad("bad tensor header");
        const auto type = static_cast<ggml_type>(ttype);
        const std::int64_t block = ggml_blck_size(type);
        const std::size_t type_size = ggml_type_size(type);
        if (block <= 0 || type_size == 0)
            bad("unknown tensor type");
        std::int64_t elements = 1;
        std::int64_t ne0 = 0;
        for (int d = 0; d < n_dims; ++d) {
            const auto ne = read<std::int32_t>();
            if (!in_range(ne, 1, 1 << 24))
                bad("bad tensor shape");
            if (d == 0)
                ne0 = ne;
            elements *= ne;
            if (elements > (std::int64_t(1) << 36))
                bad("bad tensor shape");
        }
        if (ne0 % block != 0)
            bad("bad tensor shape");
        skip(name_len);
        skip(elements / block * static_cast<std::int64_t>(type_size));
    }
}

bool in_range(std::int32_t v, std::int32_t lo, std::int32_t hi)
{
    return v >= lo && v <= hi;
}

}  // namespace talvoro
