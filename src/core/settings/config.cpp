#include "config.h"

#include "atomic_file.h"
#include "console.h"
#include "talvoro.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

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

QString config_dir()
{
    const QString dir = QDir(settings_base_dir()).filePath(APP_NAME);
    if (!QDir().mkpath(dir))
        throw std::runtime_error(QStringLiteral("cannot create the folder '%1'").arg(dir).toStdString());
    return dir;
}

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
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(
                QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()).toStdString());
        const Json parsed = parse_json_strict(file.readAll());
        if (!parsed.is_object())
            throw std::runtime_error("the top level of the file is not a JSON object");
        std::lock_guard lock(_mutex);
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            if (DEFAULTS().contains(it.key()))
                _data[it.key()] = it.value();
        }
    } catch (const std::exception& e) {
        console_line("config", QStringLiteral("failed to load, using defaults: %1").arg(e.what()));
    }
    return *this;
}

void Config::save()
{
    try {
        QByteArray bytes;
        {
            std::lock_guard lock(_mutex);
            bytes = write_json(_data, JsonStyle{2, true});
        }
        write_file_atomically(path, bytes);
    } catch (const std::exception& e) {
        console_line("config", QStringLiteral("failed to save: %1").arg(e.what()));
    }
}

Json Config::get(const std::string& key, const Json& fallback) const
{
    std::lock_guard lock(_mutex);
    if (auto it = _data.find(key); it != _data.end())
        return *it;
    if (auto it = DEFAULTS().find(key); it != DEFAULTS().end())
        return *it;
    return fallback;
}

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
    return truthy(get(key));
}

}  // namespace talvoro
