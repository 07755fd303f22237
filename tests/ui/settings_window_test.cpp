// The settings window: filling from the store, the English-only rule, the hotkey conversions,
// the microphone list, Save writing exactly its 21 keys and the sign-in launcher.
#include "../writing/enhancer_test_support.h"
#include "config.h"
#include "display_combo.h"
#include "output_archive.h"
#include "settings_choices.h"
#include "settings_window.h"
#include "settings_window_fixture.h"
#include "startup.h"
#include "test_support.h"
#include "transcriber.h"
#include "ui_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// The models folder is fixed once per process, so the whole program shares one settings folder.
const auto* const SETTINGS = testing::AddGlobalTestEnvironment(new SettingsFolderForProcess);

// ---- pure conversions ---------------------------------------------------------------------

TEST(HotkeyConversion, ComboToKeySequence)
{
    // Names are matched after trimming and without regard to case, and an empty part is skipped:
    // "ctrl++alt+x" splits into ctrl, "", alt and x and gives the same sequence as "ctrl+alt+x".
    // An empty combo gives an empty sequence, not a failure.
    const std::pair<const char*, QKeySequence> cases[] = {
        {"ctrl+alt+w", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W)},
        {"win+d", QKeySequence(Qt::META | Qt::Key_D)},
        {"ctrl + f9", QKeySequence(Qt::CTRL | Qt::Key_F9)},
        {"CTRL+Shift+Space", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space)},
        {"ctrl++alt+x", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_X)},
        {"", QKeySequence()},
    };
    for (const auto& [combo, seq] : cases)
        EXPECT_EQ(_combo_to_seq(combo), seq) << combo;
}

TEST(HotkeyConversion, KeySequenceToCombo)
{
    // The way back has its own names: Meta becomes "win", and Escape is spelled out although Qt's
    // own text for that key is "Esc". A sequence of two chords is cut after the first, so Ctrl+K,
    // Ctrl+C gives "ctrl+k".
    const std::pair<QKeySequence, const char*> cases[] = {
        {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W), "ctrl+alt+w"},
        {QKeySequence(Qt::META | Qt::Key_D), "win+d"},
        {QKeySequence(Qt::CTRL | Qt::Key_K, Qt::CTRL | Qt::Key_C), "ctrl+k"},  // only the first chord
        {QKeySequence(Qt::SHIFT | Qt::Key_Escape), "shift+escape"},            // the listener's name
        {QKeySequence(Qt::CTRL | Qt::Key_F9), "ctrl+f9"},
        {QKeySequence(), ""},
    };
    for (const auto& [seq, combo] : cases)
        EXPECT_EQ(_seq_to_combo(seq), combo) << seq.toString().toStdString();
}

TEST(HotkeyConversion, RoundTripKeepsTheCombo)
{
    // These combos are already in the form _seq_to_combo writes: lower case, no spaces, modifiers
    // before the key. A loosely typed one such as "ctrl + f9" would come back as "ctrl+f9" and so
    // cannot stand in this list.
    for (const char* combo : {"ctrl+alt+w", "win+d", "ctrl+shift+f12", "alt+space", "ctrl+alt+1"})
        EXPECT_EQ(_seq_to_combo(_combo_to_seq(combo)), combo);
}

// Rows name the devices with an input, by the names they are stored under.
TEST(MicrophoneList, RowsAreTheInputDevicesByTheirNames)
{
    const std::vector<AudioDevice> devices = {
        {0, "HDMI output", 0, "ALSA", 48000},  {1, "USB microphone", 1, "MME", 44100},
        {2, "Speakers", 0, "MME", 44100},      {3, "USB microphone", 1, "Windows WASAPI", 48000},
        {4, "Webcam", 2, "Windows WASAPI", 48000},
    };
    const Choices rows = input_device_rows(devices);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].first, "System default");
    EXPECT_TRUE(rows[0].second.is_null());
    const char* const labels[] = {"USB microphone (MME)", "USB microphone (Windows WASAPI)", "Webcam"};
    for (std::size_t i = 0; i < std::size(labels); ++i) {
        EXPECT_EQ(rows[i + 1].first, labels[i]);
        EXPECT_EQ(rows[i + 1].second, labels[i]);
    }
    EXPECT_EQ(input_device_rows({}).size(), 1u);
}

TEST(MicrophoneList, TheSystemDefaultIsAlwaysFirst)
{
    // This asks the real machine, so nothing can be expected beyond the first row; a machine
    // without a microphone passes too.
    const Choices rows = _list_input_devices();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].first, "System default");
    EXPECT_TRUE(rows[0].second.is_null());
}

TEST(DownloadProgress, EachWholePercentOnce)
{
    DownloadPercent p(QString::fromUtf8("Qwen2.5 0.5B \u2014 fastest (~0.4 GB)"));
    const std::int64_t total = 397LL * 1048576;
    // A total of 0 gives no text and does not use up a percentage: the next call, with a real
    // total, still reports 0%.
    EXPECT_FALSE(p.next(100, 0));  // no size yet
    EXPECT_EQ(p.next(0, total),
              QString::fromUtf8("Downloading Qwen2.5 0.5B \u2014 fastest (~0.4 GB)... 0% (0/397 MB)"));
    // 1000 bytes of 397 MB is still 0%, which has been reported, so nothing is returned.
    EXPECT_FALSE(p.next(1000, total));
    // 154030000 of 416284672 bytes is 37.001%, and 146.89 MB. Both numbers are cut down, not
    // rounded, which gives 37% and 146. One byte more stays within the same percentage and is
    // silent.
    EXPECT_EQ(p.next(154030000, total),
              QString::fromUtf8("Downloading Qwen2.5 0.5B \u2014 fastest (~0.4 GB)... 37% (146/397 MB)"));
    EXPECT_FALSE(p.next(154030001, total));
    EXPECT_TRUE(p.next(total, total)->contains("100% (397/397 MB)"));
    EXPECT_FALSE(p.next(total, total));
}

// ---- layout and filling -------------------------------------------------------------------

TEST_F(SettingsWindowTest, LayoutRowsAndTexts)
{
    SettingsWindow& w = window();
    EXPECT_EQ(w.windowTitle(), "Talvoro Settings");
    EXPECT_EQ(w.minimumWidth(), 460);
    // The row under "Hotkey" holds its note, hidden until there is something to say.
    QStringList expected = {"Whisper model", "Processing", "Language", "Microphone", "Hotkey", "", "Record mode",
                            "Insert via", "Vocabulary hint"};
    if (!cuda_available()) {
        expected.insert(2, "");  // the note row under "Processing"
        ASSERT_NE(w.gpu_note, nullptr);
        EXPECT_EQ(w.gpu_note->text(), "(no CUDA GPU detected - will use CPU)");
        EXPECT_EQ(w.gpu_note->styleSheet(), "color: #888; font-size: 11px;");
    } else {
        EXPECT_EQ(w.gpu_note, nullptr);
    }
    EXPECT_EQ(form_labels(), expected);
    EXPECT_EQ(w.prompt_edit->placeholderText(), "Optional: names/jargon to spell correctly");
    EXPECT_EQ(w.cb_capitalize->text(), "Auto-capitalize sentences and \"I\"");
    EXPECT_EQ(w.cb_commands->text(), "Spoken commands: \"new line\", \"new paragraph\", \"bullet point\"");
    EXPECT_EQ(w.cb_startup->text(), startup_label(native_launcher_style()));  // the words: window_texts_test
    EXPECT_EQ(w.cb_save_transcripts->toolTip(), "Saved to: " + TRANSCRIPT_DIR());
    EXPECT_EQ(w.findChild<QGroupBox*>()->title(), "Enhanced writing (AI) - optional, runs locally");
    EXPECT_EQ(w.ai_instr_edit->placeholderText(), "Optional extra style instructions");
    EXPECT_EQ(w.ai_dl_btn->text(), "Download model");
    EXPECT_EQ(w.ai_test_btn->text(), "Test");
    EXPECT_TRUE(w.ai_status->text().isEmpty());
    EXPECT_TRUE(w.ai_status->wordWrap());
    EXPECT_TRUE(w.save_btn->isDefault());
    EXPECT_EQ(w.cancel_btn->text(), "Cancel");
    EXPECT_EQ(w.model_combo->count(), 11);
    EXPECT_EQ(w.lang_combo->count(), 14);
    EXPECT_EQ(w.ai_model_combo->count(), static_cast<int>(enhancer::MODELS().size()));
    EXPECT_EQ(w.ai_model_combo->itemText(0), enhancer::MODELS()[0].label);
}

TEST_F(SettingsWindowTest, DefaultsFillEveryControl)
{
    SettingsWindow& w = window();
    // Nothing was put into the store beforehand, so these are the store's defaults as the controls
    // show them.
    EXPECT_EQ(w.model_combo->currentText(), "Small (English, recommended)");
    EXPECT_EQ(w.device_combo->currentText(), "CPU");
    EXPECT_EQ(w.lang_combo->currentText(), "English");
    EXPECT_EQ(w.mic_combo->currentText(), "System default");
    EXPECT_EQ(w.hotkey_edit->keySequence(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_W));
    EXPECT_EQ(w.mode_combo->currentText(), "Toggle (press to start, press to stop)");
    EXPECT_EQ(w.output_combo->currentText(), "Paste (clipboard + Ctrl+V)");
    EXPECT_EQ(w.prompt_edit->text(), "");
    EXPECT_TRUE(w.cb_vad->isChecked());
    EXPECT_TRUE(w.cb_space->isChecked());
    EXPECT_TRUE(w.cb_restore->isChecked());
    EXPECT_TRUE(w.cb_sounds->isChecked());
    EXPECT_TRUE(w.cb_overlay->isChecked());
    // This box shows whether a launcher exists, not the stored setting;
    // LauncherFollowsTheBoxNotTheSetting covers the difference.
    EXPECT_FALSE(w.cb_startup->isChecked());
    EXPECT_FALSE(w.cb_save_transcripts->isChecked());
    EXPECT_TRUE(w.cb_capitalize->isChecked());
    EXPECT_TRUE(w.cb_commands->isChecked());
    EXPECT_FALSE(w.cb_fillers->isChecked());
    EXPECT_FALSE(w.cb_ai->isChecked());
    EXPECT_EQ(current_value(*w.ai_model_combo), "qwen2.5-0.5b");
}

TEST_F(SettingsWindowTest, StoredValuesOfNoRowShowAsTheyAreAndSaveUnchanged)
{
    // Typed into config.json, or a microphone that is not plugged in now.
    write_file(config_path(), R"({"model": "large-v2", "device": "tpu", "input_device": 99, "record_mode": "hold",
                                  "ai_model": "gpt-9", "language": "eo", "initial_prompt": null,
                                  "ai_instructions": 5, "output_mode": false, "from_a_newer_version": [1]})");
    SettingsWindow& w = window();
    struct Case {
        QComboBox* box;
        const char* shown;
        int rows;  // the list's own rows and the one added for the value
    };
    const Case cases[] = {
        {w.model_combo, "large-v2", 12},  {w.device_combo, "tpu", 4},     {w.mic_combo, "99 (not connected)", -1},
        {w.mode_combo, "hold", 3},        {w.ai_model_combo, "gpt-9", static_cast<int>(enhancer::MODELS().size()) + 1},
        {w.lang_combo, "eo", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(c.box->currentText(), c.shown);
        EXPECT_EQ(c.box->currentIndex(), c.box->count() - 1);
        if (c.rows > 0)
            EXPECT_EQ(c.box->count(), c.rows);
    }
    EXPECT_TRUE(w.lang_combo->isEnabled()) << "large-v2 is no English-only model";
    // A value that no row can hold shows the first row, as before.
    EXPECT_EQ(w.output_combo->currentIndex(), 0);
    EXPECT_EQ(w.output_combo->count(), 2);
    EXPECT_EQ(w.prompt_edit->text(), "");
    EXPECT_EQ(w.ai_instr_edit->text(), "");
    w.save_btn->click();
    const Json s = stored();
    EXPECT_EQ(s["model"], "large-v2");
    EXPECT_EQ(s["device"], "tpu");
    EXPECT_EQ(s["input_device"], 99);
    EXPECT_EQ(s["record_mode"], "hold");
    EXPECT_EQ(s["ai_model"], "gpt-9");
    EXPECT_EQ(s["language"], "eo");
    EXPECT_EQ(s["output_mode"], "paste");
    EXPECT_EQ(s["initial_prompt"], "");
    EXPECT_EQ(s["from_a_newer_version"], Json::array({1}));

    // The user picks a listed row: the added one does not come back in the next window.
    _window.reset();
    window().model_combo->setCurrentIndex(window().model_combo->findData("base.en"));
    window().save_btn->click();
    EXPECT_EQ(stored()["model"], "base.en");
    _window.reset();
    EXPECT_EQ(window().model_combo->count(), 11);
}

TEST_F(SettingsWindowTest, EnglishOnlyModelFixesTheLanguageButSaveKeepsItsValue)
{
    // "auto" is used because it differs from English: it shows that an English-only model disables
    // the box without changing its selection.
    config(Json{{"model", "small.en"}, {"language", "auto"}});
    SettingsWindow& w = window();
    EXPECT_EQ(w.lang_combo->currentText(), "Auto detect");
    EXPECT_FALSE(w.lang_combo->isEnabled());
    EXPECT_EQ(w.lang_combo->toolTip(), "English-only model: language is fixed to English.");

    // small.en -> small: the box comes back, selection unchanged, tooltip cleared.
    w.model_combo->setCurrentIndex(w.model_combo->findData("small"));
    EXPECT_TRUE(w.lang_combo->isEnabled());
    EXPECT_EQ(w.lang_combo->toolTip(), "");
    EXPECT_EQ(w.lang_combo->currentText(), "Auto detect");
    // distil-large-v3 does not end in ".en": the language applies.
    w.model_combo->setCurrentIndex(w.model_combo->findData("distil-large-v3"));
    EXPECT_TRUE(w.lang_combo->isEnabled());
    // The rule is applied again at each change of model, so going back to a name ending in ".en"
    // disables the box once more.
    w.model_combo->setCurrentIndex(w.model_combo->findData("medium.en"));
    EXPECT_FALSE(w.lang_combo->isEnabled());

    // A disabled box is saved like an enabled one. The stored "auto" survives, and the user's
    // choice is there again when a multilingual model is picked later.
    w.save_btn->click();
    EXPECT_EQ(stored()["language"], "auto");
    EXPECT_EQ(stored()["model"], "medium.en");
}

// A device stored by its name, by the index stored before names, or by its bare name selects its
// row, and Save stores the row's name.
TEST_F(SettingsWindowTest, StoredDeviceSelectsItsRowWhenListed)
{
    const std::vector<AudioDevice> devices = query_devices();
    const Choices rows = _list_input_devices();
    if (rows.size() < 2)
        GTEST_SKIP() << "no input device is listed on this machine";
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const AudioDevice& d) { return d.max_input_channels > 0; });
    ASSERT_NE(device, devices.end());
    ASSERT_EQ(rows[1].first, input_label(devices, *device));
    for (const Json& choice : {rows[1].second, Json(device->index), Json(device->name.toStdString())}) {
        SCOPED_TRACE(choice.dump());
        reopen(Json{{"input_device", choice}});
        EXPECT_EQ(window().mic_combo->currentText(), rows[1].first);
        window().save_btn->click();
        EXPECT_EQ(stored()["input_device"], rows[1].second);
    }
}

// ---- save -----------------------------------------------------------------------------------

TEST_F(SettingsWindowTest, SaveWritesExactlyItsTwentyOneKeys)
{
    // The five keys the window does not own. They are set before it opens, so that a Save which
    // dropped or reset them would show below.
    const Json others = {{"compute_type", "float16"}, {"history_hotkey", "alt+h"}, {"min_record_ms", 400},
                         {"first_run_done", true}, {"format_enabled", false}};
    config(others);
    SettingsWindow& w = window();
    // Change the store behind the window's back: Save must overwrite the 21 keys it owns with what
    // the controls show, and leave the five others as the store holds them now.
    Json meanwhile = Json::object();
    // Each owned key gets the text "stale", even those that hold true or false. A key that Save
    // forgot would still read "stale" in the final comparison.
    for (const QString& key : SAVED_KEYS)
        meanwhile[key.toStdString()] = "stale";
    // These two differ from the values present when the window opened. If Save wrote back a copy
    // taken at opening, "alt+h" and 400 would return; "ctrl+h" and 999 must remain.
    meanwhile["history_hotkey"] = "ctrl+h";
    meanwhile["min_record_ms"] = 999;
    config().update(meanwhile);

    // Looked up by stored value, so a new order or a new label in the list does not disturb the
    // test. The rows set by number further down do depend on the order: device row 2 is "auto",
    // record mode row 1 is "push_to_talk" and output row 1 is "type".
    w.model_combo->setCurrentIndex(w.model_combo->findData("base"));
    w.device_combo->setCurrentIndex(2);
    w.lang_combo->setCurrentIndex(w.lang_combo->findData("de"));
    w.hotkey_edit->setKeySequence(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    w.mode_combo->setCurrentIndex(1);
    w.output_combo->setCurrentIndex(1);
    // The text begins with an ideographic space and ends with a space and a line break. Trimming
    // must remove these Unicode blanks too, yet leave the space after the comma.
    w.prompt_edit->setText(QString::fromUtf8("\u3000 Kubernetes, Talvoro \n"));
    w.cb_vad->setChecked(false);
    w.cb_space->setChecked(false);
    w.cb_restore->setChecked(false);
    w.cb_sounds->setChecked(false);
    w.cb_save_transcripts->setChecked(true);
    w.cb_overlay->setChecked(false);
    w.cb_capitalize->setChecked(false);
    w.cb_commands->setChecked(false);
    w.cb_fillers->setChecked(true);
    w.cb_ai->setChecked(true);
    w.ai_model_combo->setCurrentIndex(2);
    w.ai_instr_edit->setText("  Keep it formal.  ");

    int saved = 0;
    QObject::connect(&w, &SettingsWindow::saved, [&] { ++saved; });
    // The window is shown first because a window that was never shown is also not visible, and the
    // check that Save closes it would then prove nothing.
    w.show();
    w.save_btn->click();
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(w.isVisible());

    const Json s = stored();
    // The microphone list and the sign-in box were not touched above, so their values, null and
    // false, come from the controls as the window filled them. They still replace "stale".
    const Json expected = {
        {"model", "base"}, {"device", "auto"}, {"language", "de"}, {"input_device", nullptr},
        {"hotkey", "ctrl+shift+d"}, {"record_mode", "push_to_talk"}, {"output_mode", "type"},
        {"initial_prompt", "Kubernetes, Talvoro"}, {"vad_filter", false}, {"trailing_space", false},
        {"restore_clipboard", false}, {"play_sounds", false}, {"launch_at_startup", false},
        {"save_transcripts", true}, {"show_overlay", false}, {"auto_capitalize", false},
        {"spoken_commands", false}, {"remove_fillers", true}, {"ai_format", true},
        {"ai_model", enhancer::MODELS()[2].key.toStdString()}, {"ai_instructions", "Keep it formal."},
    };
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(s[key], value) << key;
    EXPECT_EQ(s["compute_type"], "float16");
    EXPECT_EQ(s["history_hotkey"], "ctrl+h");
    EXPECT_EQ(s["min_record_ms"], 999);
    EXPECT_EQ(s["first_run_done"], true);
    EXPECT_EQ(s["format_enabled"], false);
    // 21 owned keys plus the 5 others: Save added no key of its own.
    EXPECT_EQ(s.size(), 26u);
}

TEST_F(SettingsWindowTest, ClearedHotkeyKeepsTheStoredOne)
{
    config(Json{{"hotkey", "ctrl+alt+q"}});
    // An empty editor converts to the combo "". Save does not store that but keeps the old hotkey,
    // so clearing the field cannot leave the user without one.
    window().hotkey_edit->clear();
    window().save_btn->click();
    EXPECT_EQ(stored()["hotkey"], "ctrl+alt+q");
}

TEST_F(SettingsWindowTest, WindowsKeyWithDTypedInTheEditorSavesWinD)
{
    config(Json{{"hotkey", "win+d"}});
    SettingsWindow& w = window();
    EXPECT_EQ(w.hotkey_edit->keySequence().toString(QKeySequence::PortableText), "Meta+D");
    // The store is moved away from "win+d" before typing. An editor that caught nothing would keep
    // the stored hotkey, and the last check would pass without this line.
    config().set("hotkey", "ctrl+alt+w");
    w.hotkey_edit->clear();
    w.show();
    w.hotkey_edit->setFocus();
    // The events go straight to the editor, with Meta as a modifier, so a desktop shortcut on the
    // same keys cannot take them first.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::MetaModifier, "d");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_D, Qt::MetaModifier, "d");
    QApplication::sendEvent(w.hotkey_edit, &press);
    QApplication::sendEvent(w.hotkey_edit, &release);
    EXPECT_EQ(w.hotkey_edit->keySequence(), QKeySequence(Qt::META | Qt::Key_D));
    w.save_btn->click();
    EXPECT_EQ(stored()["hotkey"], "win+d");
}

TEST_F(SettingsWindowTest, TheHotkeyFieldRecordsOnlyChordsThatTakeNoKeyFromTyping)
{
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* text;
        const char* stored;  // the combo saved afterwards; Ctrl+Alt+D, pressed before, when it is refused
        const char* note;    // words of the note under the field, "" for none
    };
    const Press presses[] = {
        {Qt::Key_Q, Qt::NoModifier, "q", "ctrl+alt+d", "Not recorded: Q alone would be taken from every program"},
        {Qt::Key_A, Qt::ShiftModifier, "A", "ctrl+alt+d", "Shift+A types a character"},
        {Qt::Key_Space, Qt::NoModifier, " ", "ctrl+alt+d", "Space alone"},
        {Qt::Key_Backspace, Qt::NoModifier, "", "ctrl+alt+d", "Backspace alone"},
        {Qt::Key_V, Qt::ControlModifier | Qt::AltModifier, "", "ctrl+alt+d", "Ctrl+Alt+V opens the history"},
        {Qt::Key_F9, Qt::NoModifier, "", "f9", ""},
        {Qt::Key_F9, Qt::ShiftModifier, "", "shift+f9", ""},
        {Qt::Key_PageUp, Qt::ControlModifier, "", "ctrl+page_up", ""},
        {Qt::Key_Return, Qt::ControlModifier, "\r", "ctrl+enter", ""},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.stored);
        reopen(Json{{"hotkey", "ctrl+alt+w"}, {"history_hotkey", "ctrl+alt+v"}});
        SettingsWindow& w = window();
        w.show();
        w.hotkey_edit->setFocus();
        QKeyEvent first(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier, "d");
        QApplication::sendEvent(w.hotkey_edit, &first);
        QKeyEvent press(QEvent::KeyPress, p.key, p.mods, QString::fromLatin1(p.text));
        QApplication::sendEvent(w.hotkey_edit, &press);
        EXPECT_EQ(w.hotkey_edit->text(), display_combo(p.stored)) << "the field shows what is recorded";
        EXPECT_TRUE(w.hotkey_note->text().contains(QLatin1String(p.note))) << w.hotkey_note->text().toStdString();
        EXPECT_EQ(w.hotkey_note->isVisibleTo(&w), *p.note != 0) << w.hotkey_note->text().toStdString();
        w.save_btn->click();
        EXPECT_EQ(stored()["hotkey"], p.stored);
    }
}

TEST_F(SettingsWindowTest, EnterAndEscInTheHotkeyFieldSaveAndCancelInsteadOfBeingRecorded)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        reopen(Json{{"hotkey", "ctrl+alt+w"}});
        config().save();
        SettingsWindow& w = window();
        int saved = 0;
        QObject::connect(&w, &SettingsWindow::saved, [&] { ++saved; });
        w.show();
        w.hotkey_edit->setFocus();
        QKeyEvent chord(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier, "j");
        QApplication::sendEvent(w.hotkey_edit, &chord);
        const Qt::KeyboardModifiers mods = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QKeyEvent press(QEvent::KeyPress, key, mods, key == Qt::Key_Escape ? "\x1b" : "\r");
        QApplication::sendEvent(w.hotkey_edit, &press);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(saved, key == Qt::Key_Escape ? 0 : 1);
        EXPECT_EQ(stored()["hotkey"], key == Qt::Key_Escape ? "ctrl+alt+w" : "ctrl+alt+j") << key;
    }
}

TEST_F(SettingsWindowTest, TheHotkeyNoteSaysWhatTheKeyboardLayoutTypesWithTheChord)
{
    reopen(Json{{"hotkey", "ctrl+alt+w"}});
    SettingsWindow& w = window();
    w.show();
    QStringList asked;
    w.set_layout_check([&](const QString& combo) {
        asked << combo;
        return combo == "ctrl+alt+d" ? QString() : combo + " types a character.";
    });
    EXPECT_EQ(w.hotkey_note->text(), "ctrl+alt+w types a character.") << "the stored hotkey, when the window opens";
    EXPECT_TRUE(w.hotkey_note->isVisibleTo(&w));
    w.hotkey_edit->setFocus();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w.hotkey_edit, &event);
    };
    press(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(w.hotkey_note->isVisibleTo(&w)) << w.hotkey_note->text().toStdString();
    press(Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(w.hotkey_note->text(), "ctrl+alt+q types a character.");
    press(Qt::Key_Q, Qt::NoModifier);
    EXPECT_TRUE(w.hotkey_note->text().startsWith("Not recorded: Q alone")) << w.hotkey_note->text().toStdString();
    EXPECT_EQ(asked, QStringList({"ctrl+alt+w", "ctrl+alt+d", "ctrl+alt+q"})) << "a refused chord is not asked about";
    w.save_btn->click();
    EXPECT_EQ(stored()["hotkey"], "ctrl+alt+q") << "a chord the layout types is still the user's choice";
}

TEST_F(SettingsWindowTest, TheHotkeyFieldNamesTheKeysAsEveryWindowDoes)
{
    for (const char* combo : {"win+d", "ctrl+page_up", "ctrl+alt+comma", "ctrl+alt+w"}) {
        reopen(Json{{"hotkey", combo}});
        EXPECT_EQ(window().hotkey_edit->text(), display_combo(combo)) << combo;
    }
    EXPECT_EQ(display_combo("win+d"), "Win+D");
}

TEST_F(SettingsWindowTest, CancelWritesNothing)
{
    // Creating the store does not write its file, and neither does opening the window; the check
    // below that no file exists relies on both.
    config();
    SettingsWindow& w = window();
    int saved = 0;
    QObject::connect(&w, &SettingsWindow::saved, [&] { ++saved; });
    w.show();
    // One edit concerns the store alone and the other would also create a launcher, so Cancel is
    // checked for both effects.
    w.cb_vad->setChecked(false);
    w.cb_startup->setChecked(true);
    w.cancel_btn->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(saved, 0);
    EXPECT_FALSE(QFile::exists(config_path()));
    EXPECT_FALSE(is_enabled());
    EXPECT_TRUE(config().get_flag("vad_filter"));
}

TEST_F(SettingsWindowTest, LauncherFollowsTheBoxNotTheSetting)
{
    config(Json{{"launch_at_startup", true}});  // but no launcher exists
    ASSERT_FALSE(is_enabled());
    // The box is filled from is_enabled(), so a stored true without a launcher shows as unchecked.
    // Save then writes that false back, which brings the setting in line with the system.
    EXPECT_FALSE(window().cb_startup->isChecked());
    window().save_btn->click();
    EXPECT_EQ(stored()["launch_at_startup"], false);
    EXPECT_FALSE(is_enabled());

    // The box is filled when a window is built, so each round needs a new window to see the
    // present state of the launcher.
    _window.reset();
    window().cb_startup->setChecked(true);
    window().save_btn->click();
    EXPECT_TRUE(is_enabled());
    EXPECT_TRUE(QFile::exists(_launcher_path()));
    EXPECT_EQ(stored()["launch_at_startup"], true);

    _window.reset();
    EXPECT_TRUE(window().cb_startup->isChecked());
    window().cb_startup->setChecked(false);
    window().save_btn->click();
    EXPECT_FALSE(is_enabled());
}

TEST_F(SettingsWindowTest, FailingLauncherIsAConsoleLineAndTheSaveGoesOn)
{
    // The launcher's folder cannot be made: a file stands where it should be.
    write_file(dir.filePath("autostart"), "not a folder");
    config();
    SettingsWindow& w = window();
    w.cb_startup->setChecked(true);
    w.cb_vad->setChecked(false);
    int saved = 0;
    QObject::connect(&w, &SettingsWindow::saved, [&] { ++saved; });
    w.show();
    // Output is captured around the click alone, so the text searched below comes from Save and
    // not from opening the window.
    testing::internal::CaptureStdout();
    w.save_btn->click();
    const std::string out = testing::internal::GetCapturedStdout();
    // Just the fixed beginning is compared, since the reason after it is the system's own message.
    EXPECT_NE(out.find("[settings] startup toggle failed: "), std::string::npos) << out;
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(stored()["vad_filter"], false);
    // The setting records what the box showed, not whether the launcher could be made. The other
    // edits are stored as well, so a failing launcher costs the user nothing else.
    EXPECT_EQ(stored()["launch_at_startup"], true);
}

}  // namespace
