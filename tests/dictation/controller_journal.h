#pragma once
// A real Controller on recording stand-ins for the microphone, recognizer, history, hotkeys and
// output: everything they and the controller's signals report lands in one journal, in order,
// and a script says how each stand-in answers.
#include "controller.h"
#include "journal.h"
#include "test_support.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvoro::test {

struct Script {
    std::size_t samples = 16000;
    bool start_fails = false;
    QString text = "hello world";
    QString formatted;  // empty: same as text
    bool transcribe_fails = false;
    enum { EnhanceOk, EnhanceError, EnhanceOther } enhance = EnhanceOk;
    bool deliver_fails = false;
    // The window with the focus at each ask, the stop's first and then delivery's; the last
    // answer repeats. Empty: it cannot be told.
    std::vector<std::optional<std::uint64_t>> focus;
    std::size_t focus_asks = 0;
    bool cached = true;
    bool download_fails = false;
    bool load_fails = false;
    std::optional<QString> device = QStringLiteral("cpu");
    // Pairs of bytes done and bytes total, handed to the download's callback in this order before
    // the download succeeds or fails.
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // When set, transcription waits until it is released.
    std::mutex* transcribe_gate = nullptr;
    // When set, loading the model waits until it is released.
    std::mutex* load_gate = nullptr;
};

class FakeRecorder : public AudioInput {
public:
    FakeRecorder(Journal& j, Script& s) : j(j), s(s) {}
    void set_device(const Json& device) override { j.add("recorder.device:" + QString::fromStdString(device.dump())); }
    void start() override
    {
        // Noted before the failure is thrown, so a start that fails still leaves its line, while
        // is_recording() stays false.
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
        // The guard lives only for this one statement: the worker blocks while the test holds the
        // mutex, then lets go of it at once. The journal line below therefore appears only after
        // the release.
        if (s.load_gate)
            std::lock_guard wait(*s.load_gate);
        j.add("recognizer.load");
        if (s.load_fails)
            throw std::runtime_error("bad model file");
    }
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad,
                       const QString& prompt) override
    {
        if (s.transcribe_gate)
            std::lock_guard wait(*s.transcribe_gate);
        // The flag is written as 1 or 0 and a missing language as <detect>. A default recording
        // with detection, vad on and no prompt gives "transcribe:16000,<detect>,1,".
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
        // As delivery does: the target is asked for once the keys are let go, and a text whose
        // window lost the focus is left on the clipboard.
        parts.deliver = [this](const QString& text, const QString& mode, bool restore, bool space,
                               const std::function<void()>&, const std::function<bool()>& still_target) {
            j.add(QStringLiteral("deliver:%1,%2,%3,%4").arg(text, mode).arg(restore).arg(space));
            if (s.deliver_fails)
                throw std::runtime_error("clipboard locked");
            if (still_target())
                return true;
            j.add(QStringLiteral("left on the clipboard:%1").arg(text));
            return false;
        };
        parts.focused_window = [this]() -> std::optional<std::uint64_t> {
            if (s.focus.empty())
                return std::nullopt;
            return s.focus[std::min(s.focus_asks++, s.focus.size() - 1)];
        };
        parts.copy_text = [this](const QString& text, bool space) {
            j.add(QStringLiteral("copy:%1,%2").arg(text).arg(space));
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
        parts.layout_clash = layout_clash;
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
        // The script must let the load succeed and leave the device at "cpu" or unset, since the
        // line awaited below names cpu.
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
        // The first call starts the recording and the second stops it, so the controller must be
        // idle with its model ready, as make_ready() leaves it.
        controller->toggle();
        controller->toggle();
        // If the recording never reached transcription, for example because start() failed, there
        // is no worker to wait for. The check relies on the state being reported before the second
        // toggle() returns. After the time limit the journal is returned as it stands, so the
        // caller's comparison has to catch a stuck worker.
        if (j.entries().contains("state:transcribing")) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!worker_done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return j.entries();
    }
    bool worker_done() const
    {
        const QStringList e = j.entries();
        // The scan starts behind the first "state:transcribing": found at index 2, it begins at 3.
        // When there is none, at is -1, i starts at 0 and the loop is skipped. A second dictation
        // needs a cleared journal, or the idle state of the first would count as its end.
        const qsizetype at = e.indexOf("state:transcribing");
        for (qsizetype i = at + 1; i > 0 && i < e.size(); ++i) {
            if (e[i] == "state:idle" || e[i] == "state:error")
                return true;
        }
        return false;
    }

    void renew_config()
    {
        // Controllers hold a reference to their configuration, so the old one must outlive them.
        // They keep using it; only a later make() picks up the new one.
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
        std::function<QString(const QString&, const QString&)> layout_clash;  // none unless a case sets it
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
    std::function<QString(const QString&, const QString&)>& layout_clash = w.layout_clash;
    std::unique_ptr<Controller>& controller = w.controller;
};

inline QStringList L(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}
}  // namespace talvoro::test
