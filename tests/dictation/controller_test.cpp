// The dictation cycle, driven through recording stand-ins for the microphone, recognizer, hotkeys
// and output, so every step and its order is visible.
#include "controller_journal.h"
#include "user_notice.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::test;

namespace {

TEST_F(ControllerTest, DictationRunsEveryStepInOrder)
{
    make_ready();
    // Set after make_ready, so the setting has to be read while the dictation runs. It adds the
    // archive entry, which comes only after a successful delivery.
    config->set("save_transcripts", true);
    EXPECT_EQ(dictate(), L({"recorder.start", "state:recording", "cue:start", "recorder.stop", "cue:stop",
                            "state:transcribing", "transcribe:16000,en,1,", "format:hello world",
                            "history:hello world", "deliver:hello world,paste,1,1", "archive:hello world",
                            "info:Inserted: hello world", "cue:done", "state:idle"}));
}

TEST_F(ControllerTest, WorkerOutcomes)
{
    struct Case {
        const char* name;
        std::function<void(Script&, Config&)> arrange;
        QStringList after_transcribing;  // from the transcription on
    };
    const Case cases[] = {
        {"nothing left after formatting",
         [](Script& s, Config&) { s.formatted = ""; },
         L({"transcribe:16000,en,1,", "format:hello world", "info:No speech detected.", "state:idle"})},
        {"enhancement polishes",
         [](Script&, Config& c) { c.set("ai_format", true); },
         L({"transcribe:16000,en,1,", "format:hello world", "state:enhancing", "enhance:hello world",
            "history:hello world!", "deliver:hello world!,paste,1,1", "info:Inserted: hello world!", "cue:done",
            "state:idle"})},
        {"enhancement skipped",
         [](Script& s, Config& c) {
             c.set("ai_format", true);
             s.enhance = Script::EnhanceError;
         },
         L({"transcribe:16000,en,1,", "format:hello world", "state:enhancing", "enhance:hello world",
            "info:Enhance skipped: model not downloaded", "history:hello world", "deliver:hello world,paste,1,1",
            "info:Inserted: hello world", "cue:done", "state:idle"})},
        {"enhancement fails otherwise",
         [](Script& s, Config& c) {
             c.set("ai_format", true);
             s.enhance = Script::EnhanceOther;
         },
         L({"transcribe:16000,en,1,", "format:hello world", "state:enhancing", "enhance:hello world",
            "info:Transcription error: out of memory", "cue:error", "state:error"})},
        {"no enhancement of empty text",
         [](Script& s, Config& c) {
             c.set("ai_format", true);
             s.formatted = "";
         },
         L({"transcribe:16000,en,1,", "format:hello world", "info:No speech detected.", "state:idle"})},
        {"recognizer fails",
         [](Script& s, Config&) { s.transcribe_fails = true; },
         L({"transcribe:16000,en,1,", "info:Transcription error: decoder failed", "cue:error", "state:error"})},
        {"delivery fails after the history entry",
         [](Script& s, Config& c) {
             s.deliver_fails = true;
             c.set("save_transcripts", true);
         },
         L({"transcribe:16000,en,1,", "format:hello world", "history:hello world", "deliver:hello world,paste,1,1",
            "info:Transcription error: clipboard locked", "cue:error", "state:error"})},
        {"settings reach delivery and the recognizer as stored",
         [](Script&, Config& c) {
             c.set("output_mode", "type");
             c.set("restore_clipboard", false);
             c.set("trailing_space", false);
             c.set("vad_filter", false);
             c.set("initial_prompt", "Kubernetes");
             c.set("model", "small");
             c.set("language", "auto");
         },
         L({"transcribe:16000,<detect>,0,Kubernetes", "format:hello world", "history:hello world",
            "deliver:hello world,type,0,0", "info:Inserted: hello world", "cue:done", "state:idle"})},
        // The text goes only into the window that had the focus at the stop.
        {"the focus stayed",
         [](Script& s, Config&) { s.focus = {7, 7}; },
         L({"transcribe:16000,en,1,", "format:hello world", "history:hello world", "deliver:hello world,paste,1,1",
            "info:Inserted: hello world", "cue:done", "state:idle"})},
        {"the focus could not be told at the stop",
         [](Script& s, Config&) { s.focus = {std::nullopt, 7}; },
         L({"transcribe:16000,en,1,", "format:hello world", "history:hello world", "deliver:hello world,paste,1,1",
            "info:Inserted: hello world", "cue:done", "state:idle"})},
        {"the focus moved to another window",
         [](Script& s, Config& c) {
             s.focus = {7, 8};
             c.set("save_transcripts", true);
         },
         L({"transcribe:16000,en,1,", "format:hello world", "history:hello world", "deliver:hello world,paste,1,1",
            "left on the clipboard:hello world", "archive:hello world", "info:Copied \u2014 press Ctrl+V to paste",
            "cue:done", "state:idle"})},
        {"the focus went nowhere",
         [](Script& s, Config& c) {
             s.focus = {7, std::nullopt};
             c.set("output_mode", "type");
         },
         L({"transcribe:16000,en,1,", "format:hello world", "history:hello world", "deliver:hello world,type,1,1",
            "left on the clipboard:hello world", "info:Copied \u2014 press Ctrl+V to paste", "cue:done",
            "state:idle"})},
        {"no cues without sounds",
         [](Script&, Config& c) { c.set("play_sounds", false); },
         L({"transcribe:16000,en,1,", "format:hello world", "history:hello world", "deliver:hello world,paste,1,1",
            "info:Inserted: hello world", "state:idle"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s = Script{};
        j.clear();
        renew_config();
        make_ready();
        c.arrange(s, *config);
        QStringList all = dictate();
        // The enhancer's pre-warm reports on its own schedule; it is not part of the worker.
        all.removeIf([](const QString& e) {
            return e.startsWith("info:Enhancement model") || e.startsWith("info:Downloading enhancement model") ||
                   e.startsWith("progress:");
        });
        const qsizetype at = all.indexOf("state:transcribing");
        ASSERT_GE(at, 0) << all.join(" | ").toStdString();
        EXPECT_EQ(all.mid(at + 1), c.after_transcribing) << all.join(" | ").toStdString();
    }
}

TEST_F(ControllerTest, MinimumLengthBoundary)
{
    struct Case {
        std::size_t samples;
        Json min_ms;
        bool accepted;
    };
    // The limit works out at 16 samples per millisecond: 250 ms need 4000 samples, so 3999 are
    // refused and 4000 pass. A string is not converted: with "500" read as a number 4000 samples
    // would be too few, yet they pass, so the limit falls back to 250.
    const Case cases[] = {{3999, 250, false}, {4000, 250, true}, {0, 0, true}, {7999, 500, false},
                          {8000, 500, true}, {3999, "500", false}, {4000, "500", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, min " << c.min_ms.dump());
        s = Script{};
        s.samples = c.samples;
        j.clear();
        make_ready();
        config->set("min_record_ms", c.min_ms);
        // A limit of 0 lets even an empty recording through to the recognizer, which then has to
        // return no text for the cycle to end with "No speech detected."
        if (c.samples == 0)
            s.text = "";
        const QStringList all = dictate();
        if (c.accepted) {
            EXPECT_TRUE(all.contains("state:transcribing"));
            EXPECT_TRUE(all.contains(c.samples == 0 ? "info:No speech detected." : "state:idle"));
        } else {
            // Skips recorder.start, state:recording and cue:start. A refused recording goes
            // straight back to idle and never reaches state:transcribing.
            EXPECT_EQ(all.mid(3), L({"recorder.stop", "cue:stop", "info:Recording too short - ignored.", "state:idle"}));
        }
    }
}

TEST_F(ControllerTest, StopBeforeTheModelIsReadyDropsTheRecording)
{
    // Not make_ready: the model must still be unprepared at the second toggle.
    make();
    controller->toggle();
    controller->toggle();
    EXPECT_EQ(j.entries(), L({"hotkey.create:ctrl+alt+w", "hotkey.start:ctrl+alt+w", "hotkey.create:ctrl+alt+v",
                              "hotkey.start:ctrl+alt+v", "recorder.start", "state:recording", "cue:start",
                              "recorder.stop", "cue:stop",
                              "info:Model is still preparing - please wait for 'Ready'.", "state:idle"}));
    EXPECT_EQ(controller->state(), "idle");
}

TEST_F(ControllerTest, MicrophoneFailureThenRetry)
{
    make_ready();
    s.start_fails = true;
    controller->toggle();
    EXPECT_EQ(j.entries(), L({"recorder.start", "info:Microphone error: no input device", "state:error", "cue:error"}));
    s.start_fails = false;
    j.clear();
    controller->toggle();
    EXPECT_TRUE(j.wait_for("cue:start")) << "the start cue sounds once the microphone delivers";
    EXPECT_EQ(j.entries(), L({"recorder.start", "state:recording", "cue:start"}));
}

TEST_F(ControllerTest, RequestsWhileBusyOnlySoundTheErrorCue)
{
    make_ready();
    std::mutex gate;
    // Held by the test, so the worker stays inside the transcription and the controller stays busy
    // for the requests below.
    gate.lock();
    s.transcribe_gate = &gate;
    controller->toggle();
    controller->toggle();
    ASSERT_EQ(controller->state(), "transcribing");
    j.clear();
    controller->toggle();
    controller->confirm();
    controller->cancel();
    // Four requests while busy leave two cues and nothing else: no state change, no recorder call
    // and no second transcription.
    activate["ctrl+alt+w"]();
    // The presses start nothing, but say that the microphone is closed.
    EXPECT_EQ(j.entries(), L({"cue:error", "cue:error"}));
    gate.unlock();
    // The gate is a local of this test, so the worker has to be past it before the test returns.
    EXPECT_TRUE(j.wait_for("state:idle"));
}

TEST_F(ControllerTest, CancelAndConfirm)
{
    make_ready();
    controller->cancel();
    controller->confirm();
    EXPECT_EQ(j.entries(), QStringList());  // nothing happens while idle
    controller->toggle();
    ASSERT_TRUE(j.wait_for("cue:start"));
    j.clear();
    controller->cancel();
    EXPECT_EQ(j.entries(), L({"recorder.stop", "cue:stop", "info:Canceled.", "state:idle"}));
    controller->toggle();
    controller->confirm();
    EXPECT_TRUE(j.wait_for("info:Inserted: hello world"));
}

TEST_F(ControllerTest, PushToTalk)
{
    config->set("record_mode", "push_to_talk");
    make_ready();
    deactivate["ctrl+alt+w"]();  // release while idle
    EXPECT_EQ(j.entries(), QStringList());
    s.start_fails = true;
    activate["ctrl+alt+w"]();
    s.start_fails = false;
    j.clear();
    activate["ctrl+alt+w"]();  // a press from "error" starts
    activate["ctrl+alt+w"]();  // a second press while recording does nothing
    EXPECT_TRUE(j.wait_for("cue:start"));
    EXPECT_EQ(j.entries(), L({"recorder.start", "state:recording", "cue:start"}));
    deactivate["ctrl+alt+w"]();
    EXPECT_TRUE(j.wait_for("info:Inserted: hello world"));
}

TEST_F(ControllerTest, HotkeyInstallation)
{
    struct Case {
        Json mode;
        Json history;
        QStringList created;
    };
    // Only the exact "push_to_talk" selects that mode; upper case or null falls back to toggling.
    // An empty or null history hotkey creates none.
    const Case cases[] = {
        {"push_to_talk", "ctrl+alt+v", L({"hotkey.create:ctrl+alt+w(ptt)", "hotkey.create:ctrl+alt+v"})},
        {"toggle", "", L({"hotkey.create:ctrl+alt+w"})},
        {"PUSH_TO_TALK", nullptr, L({"hotkey.create:ctrl+alt+w"})},
        {nullptr, "f9", L({"hotkey.create:ctrl+alt+w", "hotkey.create:f9"})},
    };
    for (const Case& c : cases) {
        j.clear();
        config->set("record_mode", c.mode);
        config->set("history_hotkey", c.history);
        make();
        QStringList created;
        for (const QString& e : j.entries())
            if (e.startsWith("hotkey.create:"))
                created << e;
        EXPECT_EQ(created, c.created) << c.mode.dump();
    }
    // Uses the controller of the last row, so that row has to keep f9 as its history hotkey.
    activate["f9"]();
    EXPECT_TRUE(j.entries().contains("historyRequested"));
}

TEST_F(ControllerTest, ApplySettingsReplacesEverythingAndPreparesAgain)
{
    make_ready();
    config->set("input_device", 2);
    config->set("model", "base");
    config->set("history_hotkey", "");
    // Held: the preparation of the new model cannot have finished when readiness is looked at.
    std::mutex loading;
    loading.lock();
    s.load_gate = &loading;
    controller->apply_settings();
    EXPECT_FALSE(controller->model_ready());
    loading.unlock();
    EXPECT_TRUE(j.wait_for("model:ready"));
    // Cleared only after model:ready, when the load has passed the gate.
    s.load_gate = nullptr;
    EXPECT_TRUE(j.wait_for("info:Model 'base' ready (cpu)."));
    const QStringList e = j.entries();
    // The old hotkey is stopped before its successor is created, so the same combination is never
    // installed twice. Only the first six entries have a fixed place; the preparation reports
    // after them.
    EXPECT_EQ(e.mid(0, 6), L({"recorder.device:2", "recognizer.configure:base,cpu,auto", "hotkey.stop:ctrl+alt+w",
                              "hotkey.create:ctrl+alt+w", "hotkey.start:ctrl+alt+w", "hotkey.stop:ctrl+alt+v"}));
    EXPECT_EQ(e.count("hotkey.create:ctrl+alt+v"), 0);
    EXPECT_EQ(controller->state(), "idle");
}

TEST_F(ControllerTest, InsertedMessageShowsTheFirst80CodePoints)
{
    make_ready();
    const QString unit = QString::fromUtf8("\xF0\x9F\x98\x80") + "ab";  // 3 code points, 4 UTF-16 units
    // 210 code points in 280 UTF-16 units. A cut after 80 units would keep only 20 repeats, or 60
    // code points, so counting the wrong thing shows up.
    s.text = unit.repeated(70);
    dictate();
    // 80 code points: 26 whole units and the emoji and "a" of the next.
    const QString expected = "info:Inserted: " + unit.repeated(26) + QString::fromUtf8("\xF0\x9F\x98\x80") + "a";
    EXPECT_TRUE(j.entries().contains(expected)) << j.entries().join(" | ").toStdString();
    // Only the message is shortened; the history gets the full text.
    EXPECT_TRUE(j.entries().contains("history:" + s.text));
}

TEST_F(ControllerTest, ShutdownStopsHotkeysAndRecording)
{
    make_ready();
    controller->toggle();
    ASSERT_TRUE(j.wait_for("cue:start"));
    j.clear();
    controller->shutdown();
    EXPECT_EQ(j.entries(), L({"hotkey.stop:ctrl+alt+w", "hotkey.stop:ctrl+alt+v", "recorder.stop"}));
}

TEST_F(ControllerTest, LanguageChoice)
{
    make();
    struct Case {
        const char* model;
        Json language;
        std::optional<QString> expected;
    };
    // An English-only model overrides the setting. "auto", an empty string and null all give
    // nullopt, which leaves the language to the recognizer.
    const Case cases[] = {{"small.en", "de", "en"},  {"small", "auto", std::nullopt}, {"small", "", std::nullopt},
                          {"small", nullptr, std::nullopt}, {"small", "de", "de"}, {"large-v3", "fr", "fr"}};
    for (const Case& c : cases) {
        config->set("model", c.model);
        config->set("language", c.language);
        EXPECT_EQ(controller->current_language(), c.expected) << c.model << " " << c.language.dump();
    }
}

TEST_F(ControllerTest, AHotkeyThatTheKeyboardLayoutTypesIsToldOfOncePerCombo)
{
    QStringList notices;
    set_notice_receiver([&](const QString& text) { notices << text; });
    QStringList asked;
    layout_clash = [&](const QString& combo, const QString& other) {
        asked << combo + " / " + other;
        return combo == "ctrl+alt+d" ? QString() : combo + " types a character.";
    };
    config->set("hotkey", "ctrl+alt+w");
    config->set("history_hotkey", "ctrl+alt+v");
    make();
    EXPECT_EQ(notices, L({"The dictation hotkey: ctrl+alt+w types a character. Choose another in Settings.",
                          "The history hotkey: ctrl+alt+v types a character. Another can be set as history_hotkey "
                          "in config.json."}));
    EXPECT_EQ(asked, L({"ctrl+alt+w / ctrl+alt+v", "ctrl+alt+v / ctrl+alt+w"})) << "each against the other";
    controller->apply_settings();
    controller->pause_hotkeys(true);
    controller->pause_hotkeys(false);
    EXPECT_EQ(notices.size(), 2) << "told once, not at every save";
    config->set("hotkey", "ctrl+alt+q");
    controller->apply_settings();
    ASSERT_EQ(notices.size(), 3);
    EXPECT_TRUE(notices.back().startsWith("The dictation hotkey: ctrl+alt+q")) << notices.back().toStdString();
    config->set("hotkey", "ctrl+alt+d");
    controller->apply_settings();
    EXPECT_EQ(notices.size(), 3);
    // Settings asks the same about a chord being recorded, against the history hotkey.
    EXPECT_EQ(controller->layout_clash("ctrl+alt+e"), "ctrl+alt+e types a character.");
    EXPECT_EQ(asked.back(), "ctrl+alt+e / ctrl+alt+v");
    set_notice_receiver({});
}

}  // namespace
