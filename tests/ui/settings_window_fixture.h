#pragma once
// The settings window on a config file of its own in a temporary folder, with the autostart
// launcher kept out of the real home; the keys its Save writes and those it leaves alone.
#include "config.h"
#include "settings_window.h"
#include "test_support.h"
#include "ui_support.h"

#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace talvoro::test {

inline const QStringList SAVED_KEYS = {"model", "device", "language", "input_device", "hotkey", "record_mode",
                                       "output_mode", "initial_prompt", "vad_filter", "trailing_space",
                                       "restore_clipboard", "play_sounds", "launch_at_startup", "save_transcripts",
                                       "show_overlay", "auto_capitalize", "spoken_commands", "remove_fillers",
                                       "ai_format", "ai_model", "ai_instructions"};
inline const QStringList UNTOUCHED_KEYS = {"compute_type", "history_hotkey", "min_record_ms", "first_run_done",
                                           "format_enabled"};

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_app();
        QDir().mkpath(dir.path());
    }

    QString config_path() const { return dir.filePath("config.json"); }
    Config& config(Json values = Json::object())
    {
        if (!_config) {
            _config = std::make_unique<Config>(config_path());
            _config->update(values);
        }
        return *_config;
    }
    // A new store on `values` and a new window on it, for the next row of a table.
    Config& reopen(Json values)
    {
        _window.reset();
        _config.reset();
        return config(std::move(values));
    }
    SettingsWindow& window()
    {
        if (!_window)
            _window = std::make_unique<SettingsWindow>(config());
        return *_window;
    }
    Json stored() { return parse_json_strict(read_file(config_path())); }
    QStringList form_labels()
    {
        auto* form = window().findChild<QFormLayout*>();
        QStringList out;
        for (int row = 0; row < form->rowCount(); ++row) {
            auto* item = form->itemAt(row, QFormLayout::LabelRole);
            auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
            out << (label ? label->text() : QStringLiteral("<none>"));
        }
        return out;
    }

    QTemporaryDir dir;
    ScopedEnv autostart{"XDG_CONFIG_HOME", dir.path()};  // the launcher never lands in the real home
    std::unique_ptr<Config> _config;
    std::unique_ptr<SettingsWindow> _window;
};

}  // namespace talvoro::test
