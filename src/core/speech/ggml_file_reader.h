#pragma once
// Bounded reading of a ggml model file (the Whisper model and the voice-activity model share its
// layout of tensors): every count and length is checked against what is left of the file before
// it is used, so that a check built on it never reads past the end or trusts a size blindly.
#include <QFile>
#include <QString>
#include <cstdint>

namespace talvoro {

inline constexpr std::uint32_t GGML_FILE_MAGIC_WORD = 0x67676d6c;  // "ggml"

class GgmlFileReader {
public:
    // `kind` names the model in messages ("Whisper model", "voice-activity model").
    GgmlFileReader(QFile& file, const QString& path, const QString& kind);

    template <typename T>
    T read()
    {
        T value{};
        _read_into(&value, sizeof(T));
        return value;
    }
    void skip(qint64 bytes);
    bool at_end() const { return _pos == _size; }

    // The tensor records from here to the end of the file: for each, the dimension count (0, a
    // scalar, to 4, as many as the engine's arrays hold), the name's length, a known type, a shape whose
    // first dimension fits the type's blocks, the name and the data the shape asks for.
    void check_tensors();

    [[noreturn]] void bad(const char* what) const;

private:
    void _read_into(void* out, qint64 bytes);
    void _need(qint64 bytes) const;
    [[noreturn]] void _truncated() const;

    QFile& _file;
    QString _path;
    QString _kind;
    qint64 _size;
    qint64 _pos = 0;
};

bool in_range(std::int32_t v, std::int32_t lo, std::int32_t hi);

}  // namespace talvoro
