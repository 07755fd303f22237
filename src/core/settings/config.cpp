#include "config.h"

#include "atomic_file.h"
#include "console.h"
#include "hotkey_settings.h"
#include "talvoro.h"
#include "user_notice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace talvoro {

const Json& DEFAULTS()
{
    static const Json defaults = [] {
        Json d = Json::object();
        d["model"] = "small.en";
        d["device"] = "cpu";
        d["compute_type"] = "auto";
        d["language"] = "en";
        d["input_device"] = nullptr;
        d["hotkey"] = "ctrl+alt+w";
        d["history_hotkey"] = "ctrl+alt+v";
        d["record_mode"] = "toggle";
        d["output_mode"] = "paste";
        d["restore_clipboard"] = true;
        d["trailing_space"] = true;
        d["play_sounds"] = true;
        d["vad_filter"] = true;
        d["initial_prompt"] = "";
        d["min_record_ms"] = 250;
        d["launch_at_startup"] = false;
        d["save_transcripts"] = false;
        d["show_overlay"] = true;
        d["first_run_done"] = false;
        d["format_enabled"] = true;
        d["auto_capitalize"] = true;
        d["spoken_commands"] = true;
        d["remove_fillers"] = false;
        d["ai_format"] = false;
        d["ai_model"] = "qwen2.5-0.5b";
        d["ai_instructions"] = "";
        return d;
    }();
    return defaults;
}

QString settings_base_dir()
{
    const QString appdata = qEnvironmentVariable("APPDATA");
    return appdata.isEmpty() ? QDir::homePath() : appdata;
}

QString config_dir_path() { return QDir(settings_base_dir()).filePath(APP_NAME); }

QString config_dir()
{
    const QString dir = config_dir_path();
    QDir().mkpath(dir);
    return dir;
}

QString settings_folder_problem()
{
    const QString dir = config_dir();
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(dir.toStdWString()), error)) {
        std::filesystem::create_directories(std::filesystem::path(dir.toStdWString()), error);
        const QString why = error ? QString::fromLocal8Bit(error.message()) : QStringLiteral("it is not a folder");
        return QStringLiteral("the folder '%1' cannot be made: %2").arg(QDir::toNativeSeparators(dir), why);
    }
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral("write-test-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("the folder '%1' cannot be written: %2").arg(QDir::toNativeSeparators(dir), probe.errorString());
    return {};
}

// Inside the initializers `path` is the parameter, so a caller's path is used as given and
// config_dir(), which creates the folder, runs only without one.
Config::Config(std::optional<QString> path)
    : path(path ? *path : QDir(config_dir()).filePath(QStringLiteral("config.json"))),
      _data(DEFAULTS())
{
    load();
}

Config& Config::load()
{
    QFile file(path);
    if (!file.exists())
        return *this;
    std::vector<QString> refused;  // told outside the lock: whoever shows notices may read settings
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()).toStdString());
        const Json parsed = parse_json_strict(file.readAll());
        if (!parsed.is_object())
            throw std::runtime_error("the top level of the file is not a JSON object");
        std::lock_guard lock(_mutex);
        _unknown = Json::object();
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            if (DEFAULTS().contains(it.key()))
                _data[it.key()] = it.value();
            else
                _unknown[it.key()] = it.value();
        }
        refused = refuse_unusable_hotkeys(_data);
        _unreadable = false;
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(_mutex);
            _unreadable = true;
        }
        const QString reason = QString::fromUtf8(e.what());
        console_line("config", QStringLiteral("failed to load, using defaults: %1").arg(reason));
        user_notice(QStringLiteral("The settings could not be read (%1). Talvoro uses the defaults; "
                                   "the file is kept, not written over.")
                        .arg(reason));
    }
    for (const QString& line : refused) {
        console_line("config", line);
        user_notice(line);
    }
    return *this;
}

QString Config::_keep_unreadable_locked()
{
    if (!_unreadable)
        return {};
    // When the move throws, the flag stays set and save() skips the write, so the next save tries
    // the move again.
    const QString kept = QFile::exists(path) ? keep_unreadable(path) : QString();  // throws: nothing is saved
    _unreadable = false;
    return kept;
}

void Config::save()
{
    QString kept;
    QString failure;
    {
        std::lock_guard lock(_mutex);
        try {
            kept = _keep_unreadable_locked();
            write_file_atomically(path, write_json(_saved_locked(), JsonStyle{2, true}));
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    // Told outside the lock: whoever shows the notices may read the settings.
    if (!kept.isEmpty()) {
        console_line("config", QStringLiteral("the settings file that could not be read is kept as %1").arg(kept));
        user_notice(QStringLiteral("The settings file that could not be read is kept as %1").arg(kept));
    }
    if (!failure.isEmpty()) {
        console_line("config", QStringLiteral("failed to save: %1").arg(failure));
        user_notice(QStringLiteral("The settings could not be saved: %1").arg(failure));
    }
}

Json Config::_saved_locked() const
{
    Json out = _data;
    for (auto it = _unknown.begin(); it != _unknown.end(); ++it) {
        if (!out.contains(it.key()))
            out[it.key()] = it.value();
    }
    return out;
}

Json Config::get(const std::string& key, const Json& fallback) const
{
    std::lock_guard lock(_mutex);
    // A stored null counts as found: "input_device" gives null by default even when the caller
    // passes a fallback.
    if (auto it = _data.find(key); it != _data.end())
        return *it;
    if (auto it = DEFAULTS().find(key); it != DEFAULTS().end())
        return *it;
    return fallback;
}

// Unlike update(), takes unknown keys too; save() writes them, but load() drops them when the file
// is read back.
void Config::set(const std::string& key, Json value)
{
    std::lock_guard lock(_mutex);
    _data[key] = std::move(value);
}

void Config::update(const Json& mapping)
{
    if (!mapping.is_object())
        return;
    std::lock_guard lock(_mutex);
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        if (DEFAULTS().contains(it.key()))
            _data[it.key()] = it.value();
    }
}

Json Config::as_dict() const
{
    std::lock_guard lock(_mutex);
    return _data;
}

QString Config::get_string(const std::string& key) const
{
    return to_qstring(get(key));
}

bool Config::get_flag(const std::string& key) const
{
    // The string "false" is not empty and so counts as true.
    return truthy(get(key));
}

}  // namespace talvoro
