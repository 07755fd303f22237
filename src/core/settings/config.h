#pragma once
// The settings store: 26 known keys with their defaults, merged with config.json; the file's
// other keys are kept for the next save.
#include "json_text.h"

#include <QString>
#include <mutex>
#include <optional>
#include <string>

namespace talvoro {

// The known settings in file order, with their defaults.
const Json& DEFAULTS();

// The settings folder (APPDATA\Talvoro, or Talvoro in the home folder), created on demand. A
// folder that cannot be made is still named: the program then runs without saving, and each
// write in it fails and says so.
QString config_dir();

// The settings folder's path, not made: for a start that only talks to a running copy, which a
// folder that does not exist rules out.
QString config_dir_path();

// Why the settings folder cannot hold the program's files (it cannot be made, is not a folder,
// or cannot be written), naming the folder; empty when it can.
QString settings_folder_problem();

// The base folder of the settings folder and the crash log: APPDATA when set and not empty,
// else the home folder.
QString settings_base_dir();

class Config {
public:
    // Without a path, config.json in config_dir(). Reads the file at once; never writes it.
    explicit Config(std::optional<QString> path = std::nullopt);

    // A file that cannot be read leaves the settings as they were; it is kept, and moved aside
    // (keep_unreadable) before the next save writes the settings in its place.
    Config& load();
    void save();

    // The stored value; for a key the map lacks, its default, else `fallback`.
    Json get(const std::string& key, const Json& fallback = Json()) const;
    void set(const std::string& key, Json value);
    // Stores the members whose keys are known settings; others are ignored.
    void update(const Json& mapping);
    Json as_dict() const;

    // Conveniences for readers that expect the default's type.
    QString get_string(const std::string& key) const;  // "" unless the value is a string
    bool get_flag(const std::string& key) const;        // truthiness of the value

    const QString path;

private:
    // Before the first save over a file that failed to load, that file is moved aside; returns
    // where it went, or "" when nothing was moved.
    QString _keep_unreadable_locked();

    // What save() writes: the settings, then the file's keys that this version does not know
    // (written by a newer version, or by hand), kept as they were.
    Json _saved_locked() const;

    mutable std::mutex _mutex;
    Json _data;
    Json _unknown = Json::object();  // the loaded file's keys that are no setting, never read
    bool _unreadable = false;  // the file at `path` failed to load and is still there
};

}  // namespace talvoro
