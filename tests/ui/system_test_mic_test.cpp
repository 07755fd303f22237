// The home window's four-second test and the settings window's microphone list on a real
// microphone: run under tests/support/pulse.sh, whose default input is fed with a played file.
#include "audio.h"
#include "controller_fixture.h"
#include "main_window.h"
#include "settings_choices.h"
#include "test_support.h"
#include "ui_support.h"
#include "input_device.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace talvoro;
using namespace talvoro::test;

namespace {

// Records what the recognizer was handed, and answers a fixed text.
class HearingRecognizer : public SpeechRecognizer {
public:
    explicit HearingRecognizer(QString answer) : _answer(std::move(answer)) {}
    void configure(const QString&, const QString&, const QString&) override {}
    void load() override {}
    // Keeps the length, the peak and the options of the call for the test to compare. The lock
    // covers the whole call because the fields can be read from another thread than the one that
    // transcribes.
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool vad,
                       const QString& prompt) override
    {
        std::lock_guard lock(m);
        samples = audio.size();
        // The largest absolute sample, which tells the tone from silence. It is not reset between
        // calls, unlike the sample count, so a recognizer object serves one run.
        for (float s : audio)
            peak = std::max(peak, std::abs(s));
        heard_language = language;
        heard_vad = vad;
        heard_prompt = prompt;
        return _answer;
    }
    std::optional<QString> active_device() const override { return QStringLiteral("cpu"); }

    std::mutex m;
    std::size_t samples = 0;
    float peak = 0;
    std::optional<QString> heard_language;
    bool heard_vad = false;
    QString heard_prompt = QStringLiteral("<none>");

private:
    QString _answer;
};

// What the relay's three signals delivered during one run; the flag beside a result's text is true
// for success.
struct Reports {
    QStringList statuses;
    std::vector<std::pair<QString, bool>> results;
    int done = 0;
};

class MicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_app();
        // The sink is the playback device whose sound the microphone picks up. Without it the test
        // is skipped, as it is without an input device or without sox, because a skip in SetUp
        // keeps the test body from running.
        sink = qEnvironmentVariable("TALVORO_TEST_SINK");
        if (sink.isEmpty())
            GTEST_SKIP() << "no private audio server (run under tests/support/pulse.sh)";
        if (!has_input_device())
            GTEST_SKIP() << "PortAudio lists no input device";
        tone = dir.filePath("tone.wav");
        QProcess sox;
        // A mono tone of 440 Hz at half volume, 16-bit at 16000 Hz. It lasts six seconds, longer
        // than the four seconds of listening, so that the sound does not run out during the
        // recording.
        sox.start("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", tone, "synth", "6", "sine", "440", "vol", "0.5"});
        if (!sox.waitForFinished(20000) || sox.exitCode() != 0)
            GTEST_SKIP() << "sox cannot make the test tone";
        QDir().mkpath(appdata.settings_dir());
    }

    Controller& controller_answering(const QString& answer, Json settings = Json::object())
    {
        // The settings are in the store before the controller is built on it, so the controller
        // sees them from the start.
        config = leak(std::make_unique<Config>(QDir(appdata.settings_dir()).filePath("config.json")));
        config->update(settings);
        ControllerParts parts = scripted_parts(std::make_shared<Script>());
        auto recognizer = std::make_unique<HearingRecognizer>(answer);
        // The plain pointer is taken before the move, since the unique_ptr is empty afterwards.
        // The tests read the recorded values through it.
        recognizer_ = recognizer.get();
        parts.transcriber = std::move(recognizer);
        return *leak(std::make_unique<Controller>(*config, std::move(parts)));
    }

    // Runs the test on this thread while the tone plays into the microphone.
    Reports run(Controller& controller)
    {
        Reports r;
        SystemTestRelay relay;
        QObject::connect(&relay, &SystemTestRelay::_sigTestStatus, [&](const QString& t) { r.statuses << t; });
        QObject::connect(&relay, &SystemTestRelay::_sigTestResult,
                         [&](const QString& m, bool ok) { r.results.emplace_back(m, ok); });
        QObject::connect(&relay, &SystemTestRelay::_sigTestDone, [&] { ++r.done; });
        QProcess player;
        // start() does not wait for playback to end, so the tone sounds while run_system_test()
        // blocks this thread.
        player.start("paplay", {"--device=" + sink, tone});
        EXPECT_TRUE(player.waitForStarted());
        run_system_test(relay, *config, controller);
        // The tone outlasts the test and is cut off here; waiting afterwards lets the process end
        // before its QProcess object is destroyed.
        player.kill();
        player.waitForFinished(5000);
        return r;
    }

    TempAppData appdata;
    QTemporaryDir dir;
    QString sink, tone;
    // Null until controller_answering() has run, so a test calls that before run().
    Config* config = nullptr;
    HearingRecognizer* recognizer_ = nullptr;
};

TEST_F(MicTest, FourSecondsAreRecordedFormattedAndReported)
{
    // The answer has a filler word, outer spaces and a triple space, and the settings remove
    // fillers: " um hello   world " must arrive as "Hello world". The language and the hint are
    // set so that their use, or absence, can be seen in the call.
    Controller& c = controller_answering(" um hello   world ", Json{{"remove_fillers", true}, {"vad_filter", false},
                                                                   {"model", "small"}, {"language", "de"},
                                                                   {"initial_prompt", "Kubernetes"}});
    const Reports r = run(c);
    EXPECT_EQ(r.statuses, (QStringList{QString::fromUtf8("\U0001F399\uFE0F Listening\u2026 speak now (4)"),
                                       QString::fromUtf8("\U0001F399\uFE0F Listening\u2026 speak now (3)"),
                                       QString::fromUtf8("\U0001F399\uFE0F Listening\u2026 speak now (2)"),
                                       QString::fromUtf8("\U0001F399\uFE0F Listening\u2026 speak now (1)"),
                                       QString::fromUtf8("Transcribing\u2026")}));
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0], std::make_pair(QString::fromUtf8("\u2713 It works! Heard: \"Hello world\""), true));
    EXPECT_EQ(r.done, 1);

    std::lock_guard lock(recognizer_->m);
    // What the microphone delivered in those seconds, with the tone in it. (The test server hands
    // audio over in bursts, so the count of samples says little about the time recorded.)
    EXPECT_GT(recognizer_->samples, 0u);
    EXPECT_LT(recognizer_->samples, 6u * SAMPLE_RATE);
    // The tone was made with a peak of 0.5. The lower limit of 0.1 leaves room for volume changes
    // on the way, while silence stays well below it.
    EXPECT_GT(recognizer_->peak, 0.1f);
    // The controller's language and the vad setting; never the vocabulary hint.
    EXPECT_EQ(recognizer_->heard_language, std::optional<QString>("de"));
    EXPECT_FALSE(recognizer_->heard_vad);
    EXPECT_EQ(recognizer_->heard_prompt, "");
    EXPECT_FALSE(c.recorder().is_recording());  // the controller's recorder was never used
    EXPECT_EQ(c.state(), "idle");
}

TEST_F(MicTest, NothingLeftAfterFormattingIsNoSpeech)
{
    // Both words are fillers, so the recognizer does answer but formatting leaves an empty text.
    // That counts as no speech and is reported as a failure.
    Controller& c = controller_answering("um uh", Json{{"remove_fillers", true}});
    const Reports r = run(c);
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0],
              std::make_pair(QString::fromUtf8("No speech detected \u2014 check your mic in Settings."), false));
    EXPECT_EQ(r.done, 1);
}

TEST_F(MicTest, TheButtonStaysDisabledUntilDoneAndTheResultIsGreen)
{
    Controller& c = controller_answering("testing one two");
    c.preload_model();
    // The model becomes ready while events are processed, so the test waits for it before it
    // builds the window.
    ASSERT_TRUE(pump_until([&] { return c.model_ready(); }));
    MainWindow w(*config, c);
    QProcess player;
    player.start("paplay", {"--device=" + sink, tone});
    w.test_btn->click();
    // click() returns while the test is still running. This check comes before any events are
    // processed, so the button must have been disabled by the click itself.
    EXPECT_FALSE(w.test_btn->isEnabled());
    ASSERT_TRUE(pump_until([&] { return w.test_status->text().contains("speak now"); }));
    EXPECT_FALSE(w.test_btn->isEnabled());
    EXPECT_EQ(w.test_status->styleSheet(), "color:#555;");
    // The button coming back marks the end of the run, so the text and colour read after it are
    // the final ones.
    ASSERT_TRUE(pump_until([&] { return w.test_btn->isEnabled(); }));
    EXPECT_EQ(w.test_status->text(), QString::fromUtf8("\u2713 It works! Heard: \"Testing one two\""));
    EXPECT_EQ(w.test_status->styleSheet(), "color:#16A34A;");
    player.kill();
    player.waitForFinished(5000);
}

TEST_F(MicTest, MicrophoneRowsNameEveryInputDeviceOnce)
{
    const std::vector<AudioDevice> devices = query_devices();
    const Choices rows = _list_input_devices();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].first, "System default");
    std::size_t next = 1;
    for (const AudioDevice& d : devices) {
        if (d.max_input_channels <= 0)
            continue;
        ASSERT_LT(next, rows.size());
        EXPECT_EQ(rows[next].first, input_label(devices, d));
        EXPECT_EQ(rows[next].second, rows[next].first.toStdString());
        EXPECT_EQ(find_input_device(devices, rows[next].second), d.index) << "the row selects its device";
        ++next;
    }
    EXPECT_EQ(next, rows.size());
    EXPECT_GE(rows.size(), 2u);
}

}  // namespace
