/*
 * Keeps the list of dictations in memory and rewrites the whole JSON file from it after each
 * change. The constructor fills the list from disk; add and clear then change it under _lock and
 * save before releasing the lock, so the file follows the order of the changes. A failed load is
 * remembered in a flag, and the next save moves the old file aside before writing.
 */
#include "history.h"

#include "atomic_file.h"
#include "config.h"
#include "console.h"
#include "user_notice.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <stdexcept>

namespace talvoro {
namespace {

double system_seconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QString default_path()
{
    return QDir(config_dir()).filePath(QStringLiteral("history.json"));
}

// Only "text" decides: an entry with a missing or null "ts" is kept as it is. The type test must
// come before get_ref, which throws on a value that is not a string.
bool is_kept_entry(const Json& element)
{
    if (!element.is_object())
        return false;
    const auto text = element.find("text");
    return text != element.end() && text->is_string() && !text->get_ref<const std::string&>().empty();
}

}  // namespace

History::History(std::optional<QString> path_, Clock clock)
    : path(path_ ? *path_ : default_path()), _clock(clock ? std::move(clock) : Clock(system_seconds))
{
    // Runs without the lock, since no other thread can reach the object during construction.
    _load();
}

void History::_load()
{
    QFile file(path);
    if (!file.exists())
        return;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()).toStdString());
        // A time too large for a number (1e999) costs the entry its time, not the whole history.
        const Json parsed = parse_json_strict(file.readAll(), OutOfRange::Null);
        if (!parsed.is_array())
            throw std::runtime_error("the top level of the file is not a JSON array");
        for (const Json& element : parsed) {
            // The limit counts kept entries, not elements read. If the first 5 of 60 elements are
            // unusable, elements 6 to 55 are loaded and the last 5, the oldest, are left out.
            if (static_cast<int>(_entries.size()) == MAX_ENTRIES)
                break;
            if (is_kept_entry(element))
                _entries.push_back(element);
        }
    } catch (const std::exception& e) {
        _entries.clear();
        _unreadable = true;
        const QString reason = QString::fromUtf8(e.what());
        console_line("history", QStringLiteral("failed to load: %1").arg(reason));
        user_notice(QStringLiteral("The dictation history could not be read (%1). It starts empty; "
                                   "the file is kept, not written over.")
                        .arg(reason));
    }
}

QString History::_keep_unreadable_locked()
{
    if (!_unreadable)
        return {};
    const QString kept = QFile::exists(path) ? keep_unreadable(path) : QString();  // throws: nothing is saved
    // Cleared only once the move has succeeded, so a failed move is tried again at the next save.
    // If the file has vanished meanwhile, there is nothing to keep and no notice is given.
    _unreadable = false;
    if (!kept.isEmpty()) {
        console_line("history", QStringLiteral("the history file that could not be read is kept as %1").arg(kept));
        user_notice(QStringLiteral("The dictation history that could not be read is kept as %1").arg(kept));
    }
    return kept;
}

void History::add(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    try {
        std::lock_guard lock(_lock);
        // The time is read under the lock, so the list's order and its times always agree.
        Json entry = Json::object();
        entry["ts"] = _clock();
        entry["text"] = from_qstring(trimmed);
        _entries.insert(_entries.begin(), std::move(entry));
        // At the limit, the insert makes 51 entries and the resize drops the last one, the oldest.
        if (static_cast<int>(_entries.size()) > MAX_ENTRIES)
            _entries.resize(MAX_ENTRIES);
        _save_locked();
    } catch (const std::exception& e) {
        // Only allocation can fail here; the caller must never see it.
        console_line("history", QStringLiteral("failed to save: %1").arg(QString::fromUtf8(e.what())));
    }
}

std::vector<Json> History::entries() const
{
    std::lock_guard lock(_lock);
    return _entries;
}

void History::clear()
{
    std::lock_guard lock(_lock);
    _entries.clear();
    _save_locked();
}

QByteArray History::to_file_bytes(const std::vector<Json>& entries)
{
    Json list = Json::array();
    for (const Json& entry : entries)
        list.push_back(entry);
    return write_json(list, JsonStyle{1, false});
}

// The caller must hold _lock, which is not recursive and so is not taken again here. The move
// comes first because its exception skips the write and leaves the unread file untouched.
void History::_save_locked()
{
    try {
        _keep_unreadable_locked();
        // Through a temporary file and a rename: a crash mid-write never leaves half a file.
        write_file_atomically(path, to_file_bytes(_entries));
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        console_line("history", QStringLiteral("failed to save: %1").arg(reason));
        user_notice(QStringLiteral("The dictation history could not be saved: %1").arg(reason));
    }
}

}  // namespace talvoro
