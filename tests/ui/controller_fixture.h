#pragma once
// A real Controller for widget tests, on collaborators that the test steers: a recorder that
// hands back a given buffer, a recognizer that answers a given text (optionally held at a gate
// so that a test can look at the "transcribing" and "enhancing" states), hotkeys that only
// record their combos. The windows only read the controller's state and signals, so this is
// enough to drive every state they show.
#include "config.h"
#include "controller.h"
#include "gate.h"
#include "idle_parts.h"
#include "test_support.h"

#include <QDir>
#include <QString>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace talvoro::test {

struct Script {
    bool start_fails = false;
    float level = 0.0f;
    std::size_t samples = SAMPLE_RATE;  // one second
    QString transcript = QStringLiteral("hello world");
    std::optional<QString> device;      // what active_device reports once loaded
    bool load_fails = false;
    std::shared_ptr<Gate> load_gate;
    std::shared_ptr<Gate> transcribe_gate;
    std::shared_ptr<Gate> enhance_gate;
    std::vector<QString> hotkeys;       // combos asked for, in order
    int apply_count = 0;                // configure calls (one per apply_settings)
    int transcribe_count = 0;
    std::mutex m;
};

class ScriptedRecorder : public AudioInput {
public:
    explicit ScriptedRecorder(std::shared_ptr<Script> s) : _s(std::move(s)) {}
    void set_device(const Json&) override {}
    void start() override
    {
        if (_s->start_fails)
            throw std::runtime_error("no input device");
        _recording = true;
    }
    AudioBuffer stop() override
    {
        _recording = false;
        return AudioBuffer(_s->samples, 0.0f);
    }
    bool is_recording() const override { return _recording; }
    float get_level() const override { return _recording ? _s->level : 0.0f; }

private:
    std::shared_ptr<Script> _s;
    bool _recording = false;
};

class ScriptedRecognizer : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(std::shared_ptr<Script> s) : _s(std::move(s)) {}
    void configure(const QString&, const QString&, const QString&) override
    {
        std::lock_guard lock(_s->m);
        ++_s->apply_count;
        _loaded = false;
    }
    void load() override
    {
        if (_s->load_gate)
            _s->load_gate->wait();
        if (_s->load_fails)
            throw std::runtime_error("model file is damaged");
        std::lock_guard lock(_s->m);
        _loaded = true;
    }
    QString transcribe(const AudioBuffer&, const std::optional<QString>&, bool, const QString&) override
    {
        {
            std::lock_guard lock(_s->m);
            ++_s->transcribe_count;
        }
        if (_s->transcribe_gate)
            _s->transcribe_gate->wait();
        return _s->transcript;
    }
    std::optional<QString> active_device() const override
    {
        std::lock_guard lock(_s->m);
        return _loaded ? _s->device : std::nullopt;
    }

private:
    std::shared_ptr<Script> _s;
    bool _loaded = false;
};

// Kept alive for the rest of the test program, so that detached workers never reach a
// destroyed object.
template <typename T>
T* leak(std::unique_ptr<T> object)
{
    return object.release();
}

inline ControllerParts scripted_parts(const std::shared_ptr<Script>& s,
                                      std::unique_ptr<DictationHistory> history = std::make_unique<test::NoHistory>())
{
    ControllerParts parts;
    parts.recorder = std::make_unique<ScriptedRecorder>(s);
    parts.transcriber = std::make_unique<ScriptedRecognizer>(s);
    parts.history = std::move(history);
    parts.make_hotkey = [s](const QString& combo, std::function<void()>, std::function<void()>) {
        std::lock_guard lock(s->m);
        s->hotkeys.push_back(combo);
        return std::make_unique<test::IdleHotkey>();
    };
    parts.deliver = [](const QString&, const QString&, bool, bool, const std::function<void()>&,
                       const std::function<bool()>&) { return true; };
    parts.play_cue = [](Cue) {};
    parts.format_with_config = [](const QString& text, Config&) { return text; };
    parts.enhance_with_config = [s](const QString& text, Config&) {
        if (s->enhance_gate)
            s->enhance_gate->wait();
        return text;
    };
    parts.save_transcript = [](const QString&) {};
    parts.is_cached = [](const QString&) { return true; };
    parts.download = [](const QString&, const ProgressCallback&) {};
    return parts;
}

// A test's settings store and its controller on scripted parts, in a private settings folder,
// each made on first use.
class ScriptedControllerTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return QDir(appdata.settings_dir()).filePath(QString::fromLatin1(name)); }
    QString config_path() const { return path("config.json"); }
    // The store reads config.json when it is made; `values` are set on it then.
    Config& config(Json values = Json::object())
    {
        if (!_config) {
            _config = leak(std::make_unique<Config>(config_path()));
            _config->update(values);
        }
        return *_config;
    }
    Controller& controller()
    {
        if (!_controller)
            _controller = leak(std::make_unique<Controller>(config(), scripted_parts(script)));
        return *_controller;
    }

    TempAppData appdata;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Like the program, tests never destroy the settings store and the controller: a model
    // preparation or transcription worker may still be running when a test ends.
    Config* _config = nullptr;
    Controller* _controller = nullptr;
};

}  // namespace talvoro::test
