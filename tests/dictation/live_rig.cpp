#include "live_rig.h"

#include "audio.h"
#include "idle_parts.h"
#include "input_device.h"
#include "sounds.h"
#include "transcriber.h"
#include "x11/portaudio_beeper.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <thread>

namespace talvoro::test {

using namespace std::chrono_literals;

// The real recorder, keeping what the last recording held.
class LiveRig::KeptRecorder : public AudioInput {
public:
    void set_device(const Json& device) override { _mic.set_device(device); }
    void start() override { _mic.start(); }
    AudioBuffer stop() override
    {
        AudioBuffer out = _mic.stop();
        std::lock_guard l(_lock);
        _last = out;
        return out;
    }
    AudioBuffer recorded_so_far() override { return _mic.recorded_so_far(); }
    bool is_recording() const override { return _mic.is_recording(); }
    float get_level() const override { return _mic.get_level(); }
    bool wait_for_audio(std::chrono::milliseconds limit) override { return _mic.wait_for_audio(limit); }
    void mute() override { _mic.mute(); }
    void unmute(std::chrono::milliseconds tail) override { _mic.unmute(tail); }
    AudioBuffer last()
    {
        std::lock_guard l(_lock);
        return _last;
    }

private:
    Recorder _mic;
    std::mutex _lock;
    AudioBuffer _last;
};

LiveRig::LiveRig() = default;

LiveRig::~LiveRig()
{
    if (_controller)
        _controller->shutdown();
}

bool LiveRig::ready(QString* why)
{
    if (qEnvironmentVariable("TALVORO_TEST_SINK").isEmpty() || !has_input_device()) {
        *why = QStringLiteral("needs the private microphone of tests/support/pulse.sh");
        return false;
    }
    _clips = live_clips(why);
    if (_clips.empty())
        return false;
    const QString file = qEnvironmentVariable("TALVORO_LIVE_WEIGHTS", QStringLiteral("ggml-base.bin"));
    const QString weights = QDir(qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR")).filePath(file);
    const QString vad = test_model("for-tests-silero-v6.2.0-ggml.bin");
    if (qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR").isEmpty() || !QFileInfo(weights).isFile() || vad.isEmpty()) {
        *why = QStringLiteral("needs trained weights (tests/support/fetch_test_whisper.sh) and the Silero test model");
        return false;
    }
    // The size name's file in the cache is a link to the trained weights.
    const QString name = file.section('-', 1).section('.', 0, -2);
    const ModelFileRef ref = model_file_ref(name, QStringLiteral("int8"));
    const QString placed = seed_cache(_hub.cache(), ref.repo, ref.filename, QByteArray());
    if (!QFile::remove(placed) || !QFile::link(QFileInfo(weights).absoluteFilePath(), placed)) {
        *why = QStringLiteral("cannot link the weights into the test cache");
        return false;
    }
    seed_cache(_hub.cache(), VAD_REPO, VAD_FILE, read_file(vad));

    _config.set("ai_format", false);
    _config.set("play_sounds", true);
    _config.set("model", Json((name.endsWith(".en") ? name : name + ".en").toStdString()));  // English
    auto recorder = std::make_unique<KeptRecorder>();
    _recorder = recorder.get();
    auto transcriber = std::make_unique<Transcriber>(name, QStringLiteral("cpu"), QStringLiteral("int8"));
    transcriber->n_threads = 2;
    ControllerParts parts;
    parts.recorder = std::move(recorder);
    parts.transcriber = std::move(transcriber);
    parts.history = std::make_unique<NoHistory>();
    parts.make_hotkey = [](const QString&, std::function<void()>, std::function<void()>) {
        return std::make_unique<IdleHotkey>();
    };
    parts.deliver = [this](const QString& text, const QString&, bool, bool, const std::function<void()>&,
                           const std::function<bool()>&) {
        std::lock_guard l(_lock);
        _delivered = text;
        return true;
    };
    const std::shared_ptr<Beeper> beeper = make_portaudio_beeper();
    parts.play_cue = [beeper](Cue cue) { sounds::play(beeper, cue); };
    parts.sound_cue = [this, beeper](Cue cue) {
        if (cue == Cue::Start) {
            std::lock_guard l(_lock);
            _cue_started = true;
            _changed.notify_all();
        }
        sounds::play_now(beeper, cue);
    };
    parts.format_with_config = [](const QString& text, Config&) { return text; };
    parts.enhance_with_config = [](const QString& text, Config&) { return text; };
    parts.save_transcript = [](const QString&) {};
    parts.is_cached = [](const QString&) { return true; };
    parts.download = [](const QString&, const ProgressCallback&) {};
    _controller = std::make_unique<Controller>(_config, std::move(parts));
    QObject::connect(_controller.get(), &Controller::modelStatusChanged, [this](const QString& s) {
        std::lock_guard l(_lock);
        _status = s;
        _changed.notify_all();
    });
    QObject::connect(_controller.get(), &Controller::dictationOutcome, [this](const QString& o) {
        std::lock_guard l(_lock);
        _outcomes << o;
        _changed.notify_all();
    });
    _controller->preload_model();
    std::unique_lock l(_lock);
    if (!_changed.wait_for(l, 300s, [&] { return _status == "ready" || _status == "error"; }) || _status != "ready") {
        *why = QStringLiteral("the model did not load: ") + _status;
        return false;
    }
    return true;
}

namespace {

// The test microphone as tests/support/pulse.sh makes it: a null sink whose monitor is the
// default source.
bool pactl(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("pactl"), args) == 0;
}

bool plug_the_microphone_back()
{
    const QString sink = qEnvironmentVariable("TALVORO_TEST_SINK");
    return pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=16000", "channels=1",
                  "sink_properties=device.description=Test-microphone"}) &&
           pactl({"set-default-sink", sink}) && pactl({"set-default-source", sink + ".monitor"});
}

}  // namespace

LiveOutcome LiveRig::dictate(const LiveClip& clip, double reaction, std::optional<double> unplug_after)
{
    const QString wav = _dir.filePath(QStringLiteral("clip%1.wav").arg(_made));
    write_clip_wav(wav, clip.samples);
    {
        std::lock_guard l(_lock);
        _outcomes.clear();
        _delivered.clear();
        _cue_started = false;
    }
    _controller->toggle();
    LiveOutcome out;
    {
        std::unique_lock l(_lock);
        if (!_changed.wait_for(l, 60s, [&] { return _cue_started; }))
            out.outcome = QStringLiteral("no start cue");
    }
    const auto cue_began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(reaction));
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + qEnvironmentVariable("TALVORO_TEST_SINK"), wav});
    if (unplug_after) {
        std::this_thread::sleep_until(cue_began + std::chrono::duration<double>(*unplug_after));
        if (!pactl({"unload-module", "module-null-sink"}))
            out.outcome = QStringLiteral("not unplugged");
        std::this_thread::sleep_for(300ms);
    } else {
        player.waitForFinished(600000);
        std::this_thread::sleep_for(600ms);
    }
    _controller->toggle();
    {
        std::unique_lock l(_lock);
        _changed.wait_for(l, 600s, [&] { return !_outcomes.isEmpty(); });
        if (out.outcome.isEmpty())
            out.outcome = _outcomes.value(0, QStringLiteral("none"));
        out.text = _delivered;
    }
    while (_controller->state() != QLatin1String("idle") && _controller->state() != QLatin1String("error"))
        std::this_thread::sleep_for(10ms);
    if (unplug_after) {
        player.waitForFinished(600000);
        if (!plug_the_microphone_back() && out.outcome.isEmpty())
            out.outcome = QStringLiteral("not plugged back");
    }
    const AudioBuffer recorded = _recorder->last();
    out.seconds = static_cast<double>(recorded.size()) / SAMPLE_RATE;
    if (const QString dump = qEnvironmentVariable("TALVORO_LIVE_DUMP"); !dump.isEmpty())
        write_clip_wav(QDir(dump).filePath(QStringLiteral("recording%1.wav").arg(_made)), recorded);
    ++_made;
    return out;
}

QString LiveRig::decode(const AudioBuffer& samples)
{
    return _controller->transcriber().transcribe(samples, _controller->current_language(), true, QString());
}

}  // namespace talvoro::test
