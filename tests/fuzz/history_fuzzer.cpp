// The history reader over arbitrary file contents. Promises: no crash; at most MAX_ENTRIES
// entries, each an object with a non-empty string "text"; a file that parses as an array (a
// number too large for a double read as null) keeps exactly its first qualifying elements,
// whole and in order; and what the store writes reads back to the same entries, byte for byte
// on the next save.
#include "fuzz_support.h"
#include "history.h"

#include <QDir>
#include <QFile>

using namespace talvoro;
using namespace talvoro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = bytes_of(data, size);
    const QString path = QDir(scratch_dir()).filePath(QStringLiteral("history.json"));
    write_input(path, input);

    const auto clock = [] { return 1741356309.25; };
    History history(path, clock);
    const std::vector<Json> entries = history.entries();
    if (entries.size() > static_cast<std::size_t>(History::MAX_ENTRIES))
        broken("more entries than the store keeps");

    std::vector<Json> expected;
    try {
        const Json parsed = parse_json_strict(input, OutOfRange::Null);
        if (parsed.is_array())
            for (const Json& e : parsed) {
                if (expected.size() == static_cast<std::size_t>(History::MAX_ENTRIES))
                    break;
                if (e.is_object() && e.contains("text") && e.at("text").is_string() &&
                    !e.at("text").get_ref<const std::string&>().empty())
                    expected.push_back(e);
            }
    } catch (const std::runtime_error&) {
    }
    if (entries != expected)
        broken("the loaded entries are not the file's first qualifying elements");

    // Written out (by an add), the entries read back the same; a second store saves the same bytes.
    history.add(QStringLiteral("probe"));
    const QByteArray first = read_saved(path);
    History reread(path, clock);
    if (reread.entries() != history.entries())
        broken("the written history reads back differently", first.left(2000));
    if (History::to_file_bytes(reread.entries()) != first)
        broken("writing the read-back history gave other bytes");
    // An unreadable input was kept aside by the add; the next input starts without it.
    for (const QString& f : QDir(scratch_dir()).entryList({QStringLiteral("history.json.unreadable-*")}, QDir::Files))
        QFile::remove(QDir(scratch_dir()).filePath(f));
    return 0;
}
