#pragma once
// The rolling dictation history: the most recent dictations, newest first, in memory and in
// history.json, so a text whose paste failed can be copied again from the history window.
#include "collaborators.h"
#include "json_text.h"

#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace talvoro {

class History : public DictationHistory {
public:
    static constexpr int MAX_ENTRIES = 50;

    // Seconds since the Unix epoch, with their fraction.
    using Clock = std::function<double()>;

    // Without a path, history.json in config_dir(); without a clock, the system clock.
    // Loads the file at once. A file that cannot be read gives an empty history; it is kept,
    // and moved aside before the first save writes the history in its place.
    explicit History(std::optional<QString> path = std::nullopt, Clock clock = {});

    // Records one dictation (trimmed); an empty or all-whitespace text changes nothing.
    // Never throws: a failed save is a console line and the entry stays in memory.
    void add(const QString& text) override;

    // A copy of the entries, newest first; each is a JSON object as stored (usually "ts" and
    // "text", plus any members an entry read from the file carried).
    std::vector<Json> entries() const;

    // Removes every entry and saves; the file then holds "[]".
    void clear();

    // The file's exact bytes for a list of entries.
    static QByteArray to_file_bytes(const std::vector<Json>& entries);

    const QString path;

private:
    void _load();
    void _save_locked();
    // Before the first save over a file that failed to load, that file is moved aside
    // (keep_unreadable); returns where it went, or "" when nothing was moved. Throws when the
    // move fails, and nothing is then saved.
    QString _keep_unreadable_locked();

    Clock _clock;
    mutable std::mutex _lock;  // guards _entries and every write of the file
    std::vector<Json> _entries;
    bool _unreadable = false;  // the file failed to load and is still at `path`
};

}  // namespace talvoro
