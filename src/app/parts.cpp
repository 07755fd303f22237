// The controller's collaborators as the program builds them: the real recorder, recognizer,
// history, hotkeys, delivery, cues, text rules, enhancement, archive and downloads.
#include "config.h"
#include "audio.h"
#include "combo.h"
#include "console.h"
#include "desktop_shortcuts.h"
#include "model_checks.h"
#include "model_files.h"
#include "enhancer.h"
#include "formatting.h"
#include "history.h"
#include "hotkey.h"
#include "layout_clash.h"
#include "output.h"
#include "output_archive.h"
#include "parts.h"
#include "platform.h"
#include "sounds.h"
#include "transcriber.h"

namespace talvoro {
namespace {

// A shortcut of the desktop is a hotkey like any other to the controller.
class DesktopHotkey : public HotkeyHandle {
public:
    explicit DesktopHotkey(std::unique_ptr<DesktopShortcut> shortcut) : _shortcut(std::move(shortcut)) {}
    void start() override { _shortcut->start(); }
    void stop() override { _shortcut->stop(); }

private:
    std::unique_ptr<DesktopShortcut> _shortcut;
};

}  // namespace

ControllerParts make_controller_parts(Config& config, Platform& platform, DesktopShortcuts* desktop)
{
    ControllerParts parts;
    auto recorder = std::make_unique<Recorder>();
    recorder->set_device(config.get("input_device"));
    parts.recorder = std::move(recorder);
    prepare_audio_system();  // long before the first press
    parts.transcriber = std::make_unique<Transcriber>(config.get_string("model"), config.get_string("device"),
                                                      config.get_string("compute_type"));
    parts.history = std::make_unique<History>();
    parts.make_hotkey = [&platform, &config, desktop](const QString& combo, std::function<void()> on_activate,
                                                      std::function<void()> on_deactivate) -> std::unique_ptr<HotkeyHandle> {
        if (!desktop)
            return std::make_unique<HotkeyManager>(combo, std::move(on_activate), std::move(on_deactivate), platform);
        // The two hotkeys differ (the settings see to it), so the combo tells which one this is.
        const bool history = same_combo(combo, config.get_string("history_hotkey"));
        return std::make_unique<DesktopHotkey>(desktop->make_shortcut(
            history ? "history" : "dictation", history ? "Open the dictation history" : "Dictate (start and stop)",
            combo.toStdString(), std::move(on_activate), std::move(on_deactivate)));
    };
    // The hotkey's keys are read at each delivery: settings may have changed it since.
    auto hotkey_keys = [&config] {
        std::vector<int> vks;
        for (const QString& token : parse_combo(config.get_string("hotkey")))
            for (int vk : _vks_for(token))
                vks.push_back(vk);
        return vks;
    };
    parts.deliver = [out = OutputFacilities{platform.synthesizer(), platform.clipboard(), platform.key_state(),
                                            hotkey_keys}](const QString& text, const QString& mode,
                                                          bool restore_clipboard, bool trailing_space,
                                                          const std::function<void()>& keys_held,
                                                          const std::function<bool()>& still_target) {
        return deliver(out, text, mode, restore_clipboard, trailing_space, {}, keys_held, still_target);
    };
    parts.focused_window = [kb = platform.synthesizer()] { return kb->focused_window(); };
    parts.copy_text = [clipboard = platform.clipboard()](const QString& text, bool trailing_space) {
        copy_for_paste(*clipboard, text, trailing_space);
    };
    parts.play_cue = [beeper = platform.beeper()](Cue cue) { sounds::play(beeper, cue); };
    parts.sound_cue = [beeper = platform.beeper()](Cue cue) { sounds::play_now(beeper, cue); };
    parts.format_with_config = [](const QString& text, Config& config) { return format_with_config(text, config); };
    parts.enhance_with_config = [](const QString& text, Config& config) {
        return enhancer::enhance_with_config(text, config);
    };
    // The transcript folder is fixed at start-up, from the settings folder of this process.
    TRANSCRIPT_DIR();
    parts.save_transcript = [](const QString& text) { save_transcript(text); };
    parts.is_cached = [](const QString& name) { return is_cached(name); };
    parts.set_aside_damaged = [](const QString& name, bool again) { return set_aside_damaged_files(name, again); };
    parts.known_language = [](const QString& language) { return is_known_language(language); };
    parts.download = [](const QString& name, const ProgressCallback& callback) { download(name, callback); };
    parts.prewarm_enhancer = enhancer::prewarm;
    if (std::shared_ptr<KeyLayout> layout = platform.key_layout())
        parts.layout_clash = [layout](const QString& combo, const QString& other) {
            return talvoro::layout_clash(combo, *layout, other);
        };
    return parts;
}

}  // namespace talvoro
