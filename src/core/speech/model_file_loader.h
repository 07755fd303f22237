#pragma once
// The engine reads a model file through a QFile instead of opening it by a narrow name itself:
// Qt opens the file by its native path (UTF-16 on Windows), so a model below a folder such as
// C:\Users\José\.cache reaches the engine intact.
#include <QFile>
#include <QString>
#include <whisper.h>

namespace talvoro {

class ModelFileLoader {
public:
    explicit ModelFileLoader(const QString& path) : _file(path)
    {
        _loader.context = &_file;
        _loader.read = [](void* ctx, void* out, size_t size) -> size_t {
            const qint64 n = static_cast<QFile*>(ctx)->read(static_cast<char*>(out), static_cast<qint64>(size));
            return n < 0 ? 0 : static_cast<size_t>(n);
        };
        _loader.eof = [](void* ctx) { return static_cast<QFile*>(ctx)->atEnd(); };
        _loader.close = [](void* ctx) { static_cast<QFile*>(ctx)->close(); };
    }
    ModelFileLoader(const ModelFileLoader&) = delete;
    ModelFileLoader& operator=(const ModelFileLoader&) = delete;

    // The loader for the engine, or null when the file cannot be opened.
    whisper_model_loader* open()
    {
        return _file.open(QIODevice::ReadOnly) ? &_loader : nullptr;
    }

private:
    QFile _file;
    whisper_model_loader _loader{};
};

}  // namespace talvoro
