// The dictation cycle and model preparation, driven through recording stand-ins for the
// microphone, recognizer, hotkeys and output, so every step and its order is visible.
#include "controller.h"
#include "test_support.h"

#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

// Everything the collaborators and the controller's signals report, in order.
class Journal {
public:
    void add(const QString& entry)
    {
        {
            std::lock_guard lock(_m);
            _entries << entry;
        }
        _cv.notify_all();
    }
    QStringList entries() const
    {
        std::lock_guard lock(_m);
        return _entries;
    }
    void clear()
    {
        std::lock_guard lock(_m);
        _entries.clear();
    }
    // Waits until `entry` has been added at least `count` times in all.
    bool wait_for(const QString& entry, int count = 1)
    {
        std::unique_lock lock(_m);
        return _cv.wait_for(lock, 10s, [&] { return _entries.count(entry) >= count; });
    }

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    QStringList _entries;
};

struct Script {
    std::size_t samples = 16000;
    bool start_fails = false;
    QString text = "hello world";
    QString formatted;  // empty: same as text
    bool transcribe_fails = false;
    enum { EnhanceOk, EnhanceError, EnhanceOther } enhance = EnhanceOk;
    bool deliver_fails = false;
    bool cached = true;
    bool download_fails = false;
    bool load_fails = false;
    std::optional<QString> device = QStringLiteral("cpu");
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // When set, transcription waits until it is released.
    std::mutex* transcribe_gate = nullptr;
};

class FakeRecorder : public AudioInput {
public:
    FakeRecorder(Journal& j, Script& s) : j(j), s(s) {}
    void set_device(const Json& device) override { j.add("recorder.device:" + QString::fromStdString(device.dump())); }
    void start() override
    {
        j.add("recorder.start");
        if (s.start_fails)
            throw std::runtime_error("no input device");
        recording = true;
    }
    AudioBuffer stop() override
    {
        j.add("recorder.stop");
        recording = false;
        return AudioBuffer(s.samples, 0.25f);
    }
    bool is_recording() const override { return recording; }
    float get_level() const override { return 0; }
    Journal& j;
    Script& s;
    bool recording = false;
};

class FakeRecognizer : public SpeechRecognizer {
public:
    FakeRecognizer(Journal& j, Script& s) : j(j), s(s) {}
    void configure(const QString& m, const QString& d, const QString& c) override
    {
        j.add(QStringLiteral("recognizer.configure:%1,%2,%3").arg(m, d, c));
    }
    void load() override
    {
        j.add("recognizer.load");
        if (s.load_fails)
            throw std::runtime_error("bad model file");
    }
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad,
                       const QString& prompt) override
    {
        if (s.transcribe_gate)
            std::lock_guard wait(*s.transcribe_gate);
        j.add(QStringLiteral("transcribe:%1,%2,%3,%4")
                  .arg(audio.size())
                  .arg(language.value_or("<detect>"))
                  .arg(vad)
                  .arg(prompt));
        if (s.transcribe_fails)
            throw std::runtime_error("decoder failed");
        return s.text;
    }
    std::optional<QString> active_device() const override { return s.device; }
    Journal& j;
    Script& s;
};

class FakeHistory : public DictationHistory {
public:
    explicit FakeHistory(Journal& j) : j(j) {}
    void add(const QString& text) override { j.add("history:" + text); }
    Journal& j;
};

struct FakeHotkey : HotkeyHandle {
    FakeHotkey(Journal& j, QString name) : j(j), name(std::move(name)) {}
    void start() override { j.add("hotkey.start:" + name); }
    void stop() override { j.add("hotkey.stop:" + name); }
    Journal& j;
    QString name;
};

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A pre-warm that a case with enhanced writing starts must never reach the network.
        qputenv("HF_HUB_OFFLINE", "1");
        renew_config();
    }

    Controller& make()
    {
        ControllerParts parts;
        parts.recorder = std::make_unique<FakeRecorder>(j, s);
        parts.transcriber = std::make_unique<FakeRecognizer>(j, s);
        parts.history = std::make_unique<FakeHistory>(j);
        parts.make_hotkey = [this](const QString& combo, std::function<void()> on, std::function<void()> off) {
            const QString name = QStringLiteral("%1%2").arg(combo, off ? "(ptt)" : "");
            j.add("hotkey.create:" + name);
            activate[combo] = on;
            deactivate[combo] = off;
            return std::make_unique<FakeHotkey>(j, name);
        };
        parts.deliver = [this](const QString& text, const QString& mode, bool restore, bool space) {
            j.add(QStringLiteral("deliver:%1,%2,%3,%4").arg(text, mode).arg(restore).arg(space));
            if (s.deliver_fails)
                throw std::runtime_error("clipboard locked");
        };
        parts.play_cue = [this](Cue c) {
            const char* names[] = {"start", "stop", "done", "error"};
            j.add(QStringLiteral("cue:") + names[static_cast<int>(c)]);
        };
        parts.format_with_config = [this](const QString& text, Config&) {
            j.add("format:" + text);
            return s.formatted.isNull() ? text : s.formatted;
        };
        parts.enhance_with_config = [this](const QString& text, Config&) -> QString {
            j.add("enhance:" + text);
            if (s.enhance == Script::EnhanceError)
                throw EnhancerError("model not downloaded");
            if (s.enhance == Script::EnhanceOther)
                throw std::runtime_error("out of memory");
            return text + "!";
        };
        parts.save_transcript = [this](const QString& text) { j.add("archive:" + text); };
        parts.is_cached = [this](const QString& name) {
            j.add("is_cached:" + name);
            return s.cached;
        };
        parts.download = [this](const QString& name, const ProgressCallback& cb) {
            j.add("download:" + name);
            for (auto [done, total] : s.progress)
                cb(done, total);
            if (s.download_fails)
                throw std::runtime_error("connection refused");
        };
        if (controller)
            w.retired.push_back(std::move(controller));
        controller = std::make_unique<Controller>(*config, std::move(parts));
        QObject::connect(controller.get(), &Controller::statusChanged, [this](const QString& v) { j.add("state:" + v); });
        QObject::connect(controller.get(), &Controller::modelStatusChanged, [this](const QString& v) { j.add("model:" + v); });
        QObject::connect(controller.get(), &Controller::modelProgress, [this](const QString& v) { j.add("progress:" + v); });
        QObject::connect(controller.get(), &Controller::info, [this](const QString& v) { j.add("info:" + v); });
        QObject::connect(controller.get(), &Controller::historyRequested, [this] { j.add("historyRequested"); });
        return *controller;
    }

    // Loads the model through a real preparation so that recordings are accepted.
    Controller& make_ready()
    {
        make();
        controller->preload_model();
        // The preparation's last signal: after it the worker no longer touches the controller.
        EXPECT_TRUE(j.wait_for(QStringLiteral("info:Model '%1' ready (cpu).").arg(config->get_string("model"))));
        j.clear();
        return *controller;
    }

    // Records, stops, and waits for the worker's final state.
    QStringList dictate()
    {
        controller->toggle();
        controller->toggle();
        if (j.entries().contains("state:transcribing")) {
            for (int i = 0; i < 1000 && !worker_done(); ++i)
                std::this_thread::sleep_for(10ms);
        }
        return j.entries();
    }
    bool worker_done() const
    {
        const QStringList e = j.entries();
        const qsizetype at = e.indexOf("state:transcribing");
        for (qsizetype i = at + 1; i > 0 && i < e.size(); ++i) {
            if (e[i] == "state:idle" || e[i] == "state:error")
                return true;
        }
        return false;
    }

    void renew_config()
    {
        if (config)
            w.retired_configs.push_back(std::move(config));
        config = std::make_unique<Config>(appdata.settings_dir() + "/config.json");
    }

    // Worker threads are detached and may still be returning from their last signal when a test
    // ends, as in the program, where the controller lives for the whole process. Everything they
    // can reach therefore lives on, deliberately never freed.
    struct World {
        std::unique_ptr<Config> config;
        Journal j;
        Script s;
        std::map<QString, std::function<void()>> activate, deactivate;
        std::unique_ptr<Controller> controller;
        std::vector<std::unique_ptr<Controller>> retired;
        std::vector<std::unique_ptr<Config>> retired_configs;
    };
    test::TempAppData appdata;
    World& w = *new World;
    std::unique_ptr<Config>& config = w.config;
    Journal& j = w.j;
    Script& s = w.s;
    std::map<QString, std::function<void()>>& activate = w.activate;
    std::map<QString, std::function<void()>>& deactivate = w.deactivate;
    std::unique_ptr<Controller>& controller = w.controller;
};

QStringList L(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

TEST_F(ControllerTest, DictationRunsEveryStepInOrder)
{
    make_ready();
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
    const Case cases[] = {{3999, 250, false}, {4000, 250, true}, {0, 0, true}, {7999, 500, false},
                          {8000, 500, true}, {3999, "500", false}, {4000, "500", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, min " << c.min_ms.dump());
        s = Script{};
        s.samples = c.samples;
        j.clear();
        make_ready();
        config->set("min_record_ms", c.min_ms);
        if (c.samples == 0)
            s.text = "";
        const QStringList all = dictate();
        if (c.accepted) {
            EXPECT_TRUE(all.contains("state:transcribing"));
            EXPECT_TRUE(all.contains(c.samples == 0 ? "info:No speech detected." : "state:idle"));
        } else {
            EXPECT_EQ(all.mid(3), L({"recorder.stop", "cue:stop", "info:Recording too short - ignored.", "state:idle"}));
        }
    }
}

TEST_F(ControllerTest, StopBeforeTheModelIsReadyDropsTheRecording)
{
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
    EXPECT_EQ(j.entries(), L({"recorder.start", "state:recording", "cue:start"}));
}

TEST_F(ControllerTest, RequestsWhileBusyDoNothing)
{
    make_ready();
    std::mutex gate;
    gate.lock();
    s.transcribe_gate = &gate;
    controller->toggle();
    controller->toggle();
    ASSERT_EQ(controller->state(), "transcribing");
    j.clear();
    controller->toggle();
    controller->confirm();
    controller->cancel();
    activate["ctrl+alt+w"]();
    EXPECT_EQ(j.entries(), QStringList());
    gate.unlock();
    EXPECT_TRUE(j.wait_for("state:idle"));
}

TEST_F(ControllerTest, CancelAndConfirm)
{
    make_ready();
    controller->cancel();
    controller->confirm();
    EXPECT_EQ(j.entries(), QStringList());  // nothing happens while idle
    controller->toggle();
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
    activate["f9"]();
    EXPECT_TRUE(j.entries().contains("historyRequested"));
}

TEST_F(ControllerTest, ApplySettingsReplacesEverythingAndPreparesAgain)
{
    make_ready();
    config->set("input_device", 2);
    config->set("model", "base");
    config->set("history_hotkey", "");
    controller->apply_settings();
    EXPECT_FALSE(controller->model_ready());
    EXPECT_TRUE(j.wait_for("model:ready"));
    EXPECT_TRUE(j.wait_for("info:Model 'base' ready (cpu)."));
    const QStringList e = j.entries();
    EXPECT_EQ(e.mid(0, 6), L({"recorder.device:2", "recognizer.configure:base,cpu,auto", "hotkey.stop:ctrl+alt+w",
                              "hotkey.create:ctrl+alt+w", "hotkey.start:ctrl+alt+w", "hotkey.stop:ctrl+alt+v"}));
    EXPECT_EQ(e.count("hotkey.create:ctrl+alt+v"), 0);
    EXPECT_EQ(controller->state(), "idle");
}

TEST_F(ControllerTest, InsertedMessageShowsTheFirst80CodePoints)
{
    make_ready();
    const QString unit = QString::fromUtf8("\xF0\x9F\x98\x80") + "ab";  // 3 code points, 4 UTF-16 units
    s.text = unit.repeated(70);
    dictate();
    // 80 code points: 26 whole units and the emoji and "a" of the next.
    const QString expected = "info:Inserted: " + unit.repeated(26) + QString::fromUtf8("\xF0\x9F\x98\x80") + "a";
    EXPECT_TRUE(j.entries().contains(expected)) << j.entries().join(" | ").toStdString();
    EXPECT_TRUE(j.entries().contains("history:" + s.text));
}

TEST_F(ControllerTest, ShutdownStopsHotkeysAndRecording)
{
    make_ready();
    controller->toggle();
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
    const Case cases[] = {{"small.en", "de", "en"},  {"small", "auto", std::nullopt}, {"small", "", std::nullopt},
                          {"small", nullptr, std::nullopt}, {"small", "de", "de"}, {"large-v3", "fr", "fr"}};
    for (const Case& c : cases) {
        config->set("model", c.model);
        config->set("language", c.language);
        EXPECT_EQ(controller->current_language(), c.expected) << c.model << " " << c.language.dump();
    }
}

// ---- model preparation ----

TEST_F(ControllerTest, PreparationSignalSequences)
{
    struct Case {
        const char* name;
        std::function<void(Script&)> arrange;
        QStringList signals_;
        bool ready;
    };
    const Case cases[] = {
        {"cached, loads", [](Script&) {},
         L({"model:loading", "model:ready", "info:Model 'small.en' ready (cpu)."}), true},
        {"cached, load fails", [](Script& s) { s.load_fails = true; },
         L({"model:loading", "model:error", "info:Model load failed: bad model file"}), false},
        {"downloads and loads", [](Script& s) { s.cached = false; s.device = "cuda"; },
         L({"model:downloading", "progress:Downloading small.en...", "model:loading", "model:ready",
            "info:Model 'small.en' ready (cuda)."}), true},
        {"download fails", [](Script& s) { s.cached = false; s.download_fails = true; },
         L({"model:downloading", "progress:Downloading small.en...", "model:error",
            "info:Model download failed: connection refused"}), false},
        {"downloads, load fails", [](Script& s) { s.cached = false; s.load_fails = true; },
         L({"model:downloading", "progress:Downloading small.en...", "model:loading", "model:error",
            "info:Model load failed: bad model file"}), false},
        {"no device reported", [](Script& s) { s.device.reset(); },
         L({"model:loading", "model:ready", "info:Model 'small.en' ready (cpu)."}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s = Script{};
        c.arrange(s);
        j.clear();
        make();
        j.clear();
        controller->preload_model();
        ASSERT_TRUE(j.wait_for(c.signals_.last()));
        QStringList got;
        for (const QString& e : j.entries())
            if (e.startsWith("model:") || e.startsWith("progress:") || e.startsWith("info:"))
                got << e;
        EXPECT_EQ(got, c.signals_);
        EXPECT_EQ(controller->model_ready(), c.ready);
    }
}

TEST_F(ControllerTest, DownloadProgressIsReportedOncePerWholePercent)
{
    s.cached = false;
    s.progress = {{0, 1000}, {5, 1000}, {9, 1000}, {10, 1000}, {500, 0}, {999, 1000},
                  {999, 2000}, {123456789, 483546902}, {123456790, 483546902}};
    make();
    j.clear();
    controller->preload_model();
    ASSERT_TRUE(j.wait_for("info:Model 'small.en' ready (cpu)."));
    QStringList got;
    for (const QString& e : j.entries())
        if (e.startsWith("progress:"))
            got << e;
    EXPECT_EQ(got, L({"progress:Downloading small.en...", "progress:Downloading small.en... 0% (0/0 MB)",
                      "progress:Downloading small.en... 1% (0/0 MB)", "progress:Downloading small.en...",
                      "progress:Downloading small.en... 99% (0/0 MB)", "progress:Downloading small.en... 49% (0/0 MB)",
                      "progress:Downloading small.en... 25% (117/461 MB)"}));
}

TEST_F(ControllerTest, PreparationsRunOneAfterAnother)
{
    make();
    j.clear();
    controller->preload_model();
    controller->preload_model();
    ASSERT_TRUE(j.wait_for("info:Model 'small.en' ready (cpu).", 2));
    QStringList got;
    for (const QString& e : j.entries())
        if (e.startsWith("model:") || e == "recognizer.load")
            got << e;
    EXPECT_EQ(got, L({"model:loading", "recognizer.load", "model:ready", "model:loading", "recognizer.load", "model:ready"}));
}

}  // namespace
