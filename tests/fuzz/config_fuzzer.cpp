// The settings reader over arbitrary file contents. Promises: no crash; the store always holds
// the known keys in their order; a file that parses as an object sets exactly its known keys
// (the last of duplicates wins; a hotkey that cannot be used gets its default), anything else
// leaves every default; and what the store saves
// reads back to the same settings, as a pure-ASCII file that saves again byte for byte.
#include "config.h"
#include "fuzz_support.h"
#include "hotkey_settings.h"

#include <QDir>
#include <QFile>

using namespace talvoro;
using namespace talvoro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = bytes_of(data, size);
    const QString path = QDir(scratch_dir()).filePath(QStringLiteral("config.json"));
    const QString saved = QDir(scratch_dir()).filePath(QStringLiteral("saved.json"));
    write_input(path, input);

    Config config(path);
    const Json dict = config.as_dict();
    if (dict.size() != DEFAULTS().size())
        broken("loading changed the number of keys");
    auto key = DEFAULTS().begin();
    for (auto it = dict.begin(); it != dict.end(); ++it, ++key)
        if (it.key() != key.key())
            broken("loading moved a key", QByteArray::fromStdString(it.key()));

    Json parsed;
    bool ok = true;
    try {
        parsed = parse_json_strict(input);
    } catch (const std::runtime_error&) {
        ok = false;
    }
    ok = ok && parsed.is_object();
    // What the load must hold: the file's known keys over the defaults, with the hotkeys that
    // cannot be used given back their defaults.
    Json want = DEFAULTS();
    for (auto it = DEFAULTS().begin(); it != DEFAULTS().end(); ++it)
        if (ok && parsed.contains(it.key()))
            want[it.key()] = parsed.at(it.key());
    refuse_unusable_hotkeys(want);
    for (auto it = want.begin(); it != want.end(); ++it)
        if (dict.at(it.key()) != it.value())
            broken("a setting does not hold the file's value or its default", QByteArray::fromStdString(it.key()));

    // Saved, the settings read back the same, and saving them again gives the same bytes.
    Config writer(saved);
    writer.update(dict);
    writer.save();
    const QByteArray first = read_saved(saved);
    for (const char c : first)
        if (static_cast<unsigned char>(c) > 0x7E || (static_cast<unsigned char>(c) < 0x20 && c != '\n'))
            broken("the saved file is not printable ASCII");
    Config reread(saved);
    if (reread.as_dict() != dict)
        broken("the saved settings read back differently", first.left(2000));
    reread.save();
    if (read_saved(saved) != first)
        broken("saving the read-back settings gave other bytes");
    QFile::remove(saved);
    return 0;
}
