// The checks of a model file's header and tensors before the engine reads it, over arbitrary
// contents: the first byte picks the Whisper check or the voice-activity one, the rest is the
// file. Promises: no crash and no failure other than a std::runtime_error with a message; and a
// file that passes is walked to its very end, so that the same file one byte longer or one byte
// shorter fails (a check that stopped early could pass a file whose rest the engine trusts).
#include "fuzz_support.h"
#include "vad_file.h"
#include "whisper_file.h"

#include <QDir>
#include <stdexcept>

using namespace talvoro;
using namespace talvoro::fuzz;

namespace {

// Whether the check passes the file; a message-less failure breaks the promise.
bool passes(bool vad, const QString& path, const QByteArray& bytes)
{
    write_input(path, bytes);
    try {
        vad ? check_vad_file(path) : check_whisper_file(path);
        return true;
    } catch (const std::runtime_error& e) {
        if (e.what()[0] == '\0')
            broken("a failure without a message");
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool vad = data[0] & 1;
    const QByteArray file = bytes_of(data + 1, size - 1);
    const QString path = QDir(scratch_dir()).filePath(QStringLiteral("model.bin"));
    if (!passes(vad, path, file))
        return 0;
    if (passes(vad, path, file + '\0'))
        broken("a file with a byte beyond its tensors passes", file.left(64).toHex(' '));
    if (!file.isEmpty() && passes(vad, path, file.left(file.size() - 1)))
        broken("a file without its last byte passes", file.left(64).toHex(' '));
    return 0;
}
