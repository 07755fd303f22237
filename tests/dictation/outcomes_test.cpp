// What becomes of a dictation, as the windows are told it: the outcome before the final state, a
// dictation that waits for the model to be ready, the wait of Quit for a running transcription,
// and a language setting the recognizer does not know.
#include "controller.h"
#include "gate.h"
#include "journal.h"
#include "test_support.h"

#include <QStringList>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace talvoro;
using namespace std::chrono_literals;
using talvoro::test::Gate;

namespace {

// The events of one controller, in order, from every thread.
struct Log : test::Journal {
    QStringList all() const { return entries(); }
    // The lines that start with one of the prefixes.
    QStringList only(std::initializer_list<const char*> prefixes) const
    {
        QStringList out;
        for (const QString& l : all())
            for (const char* p : prefixes)
                if (l.startsWith(QLatin1String(p)))
                    out << l;
        return out;
    }
};

// What the stand-ins do; set before the step that uses it.
struct Behaviour {
    std::size_t samples = 16000;
    QString text = QStringLiteral("hello world");
    bool transcription_fails = false;
    bool load_fails = false;
    Gate* download_gate = nullptr;       // the download waits for it
    Gate* transcription_gate = nullptr;  // the transcription waits for it
    int recordings = 0;
};

class Mic : public AudioInput {
public:
    Mic(Log& log, Behaviour& b) : log(log), b(b) {}
    void set_device(const Json&) override {}
    void start() override { on = true; }
    AudioBuffer stop() override
    {
        on = false;
        // Each recording has a length of its own, so that the log tells them apart.
        return AudioBuffer(b.samples + static_cast<std::size_t>(b.recordings++), 0.1f);
    }
    bool is_recording() const override { return on; }
    float get_level() const override { return 0; }
    Log& log;
    Behaviour& b;
    std::atomic<bool> on{false};
};

class Recognizer : public SpeechRecognizer {
public:
    Recognizer(Log& log, Behaviour& b) : log(log), b(b) {}
    void configure(const QString&, const QString&, const QString&) override {}
    void load() override
    {
        if (b.load_fails)
            throw std::runtime_error("model file damaged");
    }
    QString transcribe(const AudioBuffer& audio, const std::optional<QString>& language, bool, const QString&) override
    {
        if (b.transcription_gate)
            b.transcription_gate->wait();
        log.add(QStringLiteral("transcribe %1 %2").arg(audio.size()).arg(language.value_or("<detect>")));
        if (b.transcription_fails)
            throw std::runtime_error("decoder failed");
        return b.text;
    }
    std::optional<QString> active_device() const override { return QStringLiteral("cpu"); }
    Log& log;
    Behaviour& b;
};

struct Book : DictationHistory {
    explicit Book(Log& log) : log(log) {}
    void add(const QString& text) override { log.add("history " + text); }
    Log& log;
};

struct Key : HotkeyHandle {
    void start() override {}
    void stop() override {}
};

class Outcomes : public ::testing::Test {
protected:
    void SetUp() override { config = std::make_unique<Config>(appdata.settings_dir() + "/config.json"); }

    Controller& make(bool cached = true)
    {
        ControllerParts parts;
        parts.recorder = std::make_unique<Mic>(log, b);
        parts.transcriber = std::make_unique<Recognizer>(log, b);
        parts.history = std::make_unique<Book>(log);
        parts.make_hotkey = [](const QString&, std::function<void()>, std::function<void()>) {
            return std::make_unique<Key>();
        };
        parts.deliver = [this](const QString& text, const QString&, bool, bool, const std::function<void()>&,
                               const std::function<bool()>&) {
            log.add("pasted " + text);
            return true;
        };
        parts.copy_text = [this](const QString& text, bool) { log.add("copied " + text); };
        parts.format_with_config = [](const QString& text, Config&) { return text; };
        parts.enhance_with_config = [](const QString& text, Config&) { return text; };
        parts.save_transcript = [this](const QString& text) { log.add("archived " + text); };
        parts.is_cached = [cached](const QString&) { return cached; };
        parts.download = [this](const QString&, const ProgressCallback&) {
            if (b.download_gate)
                b.download_gate->wait();
        };
        parts.known_language = [](const QString& code) { return code == "de" || code == "en" || code == "german"; };
        (void)controller.release();  // an earlier one's workers may still be returning
        controller = std::make_unique<Controller>(*config, std::move(parts));
        QObject::connect(controller.get(), &Controller::statusChanged, [this](const QString& v) { log.add("state " + v); });
        QObject::connect(controller.get(), &Controller::info, [this](const QString& v) { log.add("info " + v); });
        QObject::connect(controller.get(), &Controller::dictationOutcome,
                         [this](const QString& v) { log.add("outcome " + v); });
        QObject::connect(controller.get(), &Controller::modelStatusChanged,
                         [this](const QString& v) { log.add("model " + v); });
        QObject::connect(controller.get(), &Controller::finishingBeforeQuit, [this] { log.add("finishing"); });
        return *controller;
    }
    void prepare(int nth = 1)
    {
        controller->preload_model();
        const QString last = b.load_fails ? "model error" : "model ready";
        ASSERT_TRUE(log.wait_for(last, nth)) << log.all().join(" | ").toStdString();
    }
    // A controller whose first model preparation downloads until `gate` opens.
    void downloading(Gate& gate)
    {
        b.download_gate = &gate;
        make(false);
        controller->preload_model();
        ASSERT_TRUE(log.wait_for("model downloading"));
    }
    // A dictation stopped while the model downloads, whose load then fails.
    void fail_while_a_dictation_waits(Gate& download)
    {
        b.load_fails = true;
        downloading(download);
        dictate("outcome waiting");
        download.open();
        ASSERT_TRUE(log.wait_for("outcome model_not_ready")) << log.all().join(" | ").toStdString();
    }
    // A recording, stopped and held in its transcription; `release` opens `gate` 300 ms later.
    void hold_transcription(Gate& gate)
    {
        b.transcription_gate = &gate;
        controller->toggle();
        controller->toggle();
        ASSERT_TRUE(log.wait_for("state transcribing"));
        release = std::thread([&gate] {
            std::this_thread::sleep_for(300ms);
            gate.open();
        });
    }
    // A recording, stopped; returns once the dictation has ended or waits for the model.
    void dictate(const char* end_line)
    {
        const int before = static_cast<int>(log.all().count(end_line));
        controller->toggle();
        controller->toggle();
        ASSERT_TRUE(log.wait_for(end_line, before + 1)) << log.all().join(" | ").toStdString();
    }

    test::TempAppData appdata;
    std::unique_ptr<Config> config;
    std::thread release;
    // Detached workers may still return from their last signal after a test: they reach only
    // what lives on (as in the program, where the controller lives for the whole process).
    Log& log = *new Log;
    Behaviour& b = *new Behaviour;
    std::unique_ptr<Controller> controller;
    void TearDown() override
    {
        (void)controller.release();
        (void)config.release();  // preparations still running read it
    }
};

TEST_F(Outcomes, EachWayADictationEndsIsToldBeforeTheStateThatEndsIt)
{
    struct Case {
        const char* name;
        std::function<void(Behaviour&, Config&)> arrange;
        const char* outcome;
        const char* info;
        const char* state;
    };
    const Case cases[] = {
        {"inserted", [](Behaviour&, Config&) {}, "inserted", "Inserted: hello world", "idle"},
        {"no speech", [](Behaviour& b, Config&) { b.text = ""; }, "no_speech", "No speech detected.", "idle"},
        {"too short", [](Behaviour& b, Config&) { b.samples = 100; }, "too_short", "Recording too short - ignored.", "idle"},
        {"failed", [](Behaviour& b, Config&) { b.transcription_fails = true; }, "failed",
         "Transcription error: decoder failed", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b = Behaviour{};
        make();
        prepare();
        c.arrange(b, *config);
        dictate((QStringLiteral("outcome ") + c.outcome).toUtf8().constData());
        ASSERT_TRUE(log.wait_for(QStringLiteral("state ") + c.state));
        const QStringList end = log.only({"outcome", "info", "state"});
        ASSERT_GE(end.size(), 3);
        EXPECT_EQ(end.mid(end.size() - 3),
                  QStringList({QStringLiteral("info ") + c.info, QStringLiteral("outcome ") + c.outcome,
                               QStringLiteral("state ") + c.state}));
        log.clear();
    }
    // A cancel is an outcome too.
    controller->toggle();
    controller->cancel();
    EXPECT_EQ(log.only({"outcome", "info", "state"}).mid(1),
              QStringList({"info Canceled.", "outcome canceled", "state idle"}));
}

TEST_F(Outcomes, ADictationStoppedWhileTheModelDownloadsIsCopiedNotPastedOnceItIsReady)
{
    Gate download;
    downloading(download);
    dictate("outcome waiting");
    EXPECT_TRUE(log.all().contains("info Model is still preparing - please wait for 'Ready'."));
    EXPECT_EQ(controller->state(), "idle");
    EXPECT_FALSE(log.all().join('|').contains("transcribe")) << "nothing to transcribe with yet";

    // Whatever has the focus by now is not what the user dictated into: the text waits on the
    // clipboard for them to paste it, and they are told so.
    download.open();
    ASSERT_TRUE(log.wait_for("outcome copied")) << log.all().join(" | ").toStdString();
    ASSERT_TRUE(log.wait_for("state idle", 2));
    const QStringList after = log.only({"model ready", "state", "transcribe", "pasted", "copied", "outcome", "info Copied"});
    EXPECT_EQ(after.mid(after.indexOf("model ready")),
              QStringList({"model ready", "state transcribing", "transcribe 16000 en", "copied hello world",
                           "info " + COPIED_MESSAGE, "outcome copied", "state idle"}));
}

TEST_F(Outcomes, AWaitingDictationOutlivesAFailedPreparationAndGoesToTheHistoryAfterTheNextOne)
{
    Gate download;
    fail_while_a_dictation_waits(download);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(log.all().join('|').contains("transcribe"));

    // The user fixes the model: the next preparation succeeds. The user has moved on, so the text
    // is kept in the history (and the transcript) rather than pasted into whatever has the focus.
    config->set("save_transcripts", true);
    b.load_fails = false;
    controller->preload_model();
    ASSERT_TRUE(log.wait_for("outcome kept")) << log.all().join(" | ").toStdString();
    const QStringList all = log.all();
    EXPECT_TRUE(all.contains("transcribe 16000 en"));
    EXPECT_TRUE(all.contains("history hello world"));
    EXPECT_TRUE(all.contains("archived hello world"));
    EXPECT_TRUE(all.contains("info Saved to history: hello world"));
    EXPECT_FALSE(all.join('|').contains("pasted"));
}

// After a failed preparation the texts say what failed and that the dictation is kept, and none
// says the model "is still preparing" once nothing prepares it.
TEST_F(Outcomes, AfterAFailedPreparationTheTextsSayWhatFailedAndThatTheDictationIsKept)
{
    const QString failure = QStringLiteral("Model load failed: model file damaged");
    Gate download;
    fail_while_a_dictation_waits(download);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(log.all().contains("info " + failure + " - " + KEPT_FOR_THE_MODEL)) << log.all().join(" | ").toStdString();
    EXPECT_EQ(controller->model_failure(), failure);

    // The start prepares the model again, which fails before the stop: nothing prepares it then.
    log.clear();
    controller->toggle();
    ASSERT_TRUE(log.wait_for("model error")) << log.all().join(" | ").toStdString();
    controller->toggle();
    ASSERT_TRUE(log.wait_for("outcome model_not_ready"));
    EXPECT_EQ(log.only({"info"}).last(), "info The model is not ready (" + failure + ") - " + KEPT_FOR_THE_MODEL);
    EXPECT_FALSE(log.all().join('|').contains("still preparing")) << log.all().join(" | ").toStdString();
}

TEST_F(Outcomes, ANewerDictationReplacesTheOneThatWaitsAndTheUserIsTold)
{
    Gate download;
    downloading(download);
    dictate("outcome waiting");
    dictate("outcome waiting");
    EXPECT_TRUE(log.all().contains("info The earlier dictation that waited for the model was replaced by this one."));
    download.open();
    ASSERT_TRUE(log.wait_for("outcome copied"));
    // Only the newer recording (one sample longer) is transcribed.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.only({"transcribe"}), QStringList({"transcribe 16001 en"}));
}

TEST_F(Outcomes, AStopAfterThePreparationFailedKeepsTheDictationAsModelNotReady)
{
    b.load_fails = true;
    make();
    prepare();
    dictate("outcome model_not_ready");
    // The start prepared the model again; whether that failed before or after the stop, the user
    // is told the dictation is kept.
    bool told = false;
    for (const QString& line : log.only({"info"}))
        told = told || line.endsWith(KEPT_FOR_THE_MODEL);
    EXPECT_TRUE(told) << log.all().join(" | ").toStdString();
    b.load_fails = false;
    controller->preload_model();
    ASSERT_TRUE(log.wait_for("outcome kept")) << log.all().join(" | ").toStdString();
}

TEST_F(Outcomes, QuitWaitsForTheRunningTranscriptionAndKeepsItWithoutPasting)
{
    Gate transcription;
    make();
    prepare();
    config->set("save_transcripts", true);
    hold_transcription(transcription);
    if (HasFatalFailure())
        return;
    const auto t0 = std::chrono::steady_clock::now();
    controller->shutdown();
    const auto took = std::chrono::steady_clock::now() - t0;
    release.join();
    EXPECT_GE(took, 250ms) << "shutdown did not wait for the transcription";
    const QStringList all = log.all();
    EXPECT_TRUE(all.contains("finishing"));
    EXPECT_TRUE(all.contains("history hello world"));
    EXPECT_TRUE(all.contains("archived hello world"));
    EXPECT_TRUE(all.contains("outcome kept"));
    EXPECT_FALSE(all.join('|').contains("pasted")) << "the user has moved on: nothing is pasted at Quit";
}

// The display went away: a library ends the process under the program, which waits for the
// running transcription without its event loop.
TEST_F(Outcomes, AProcessEndedUnderTheProgramStillSavesTheRunningTranscription)
{
    Gate transcription;
    make();
    prepare();
    hold_transcription(transcription);
    if (HasFatalFailure())
        return;
    std::thread([&] { controller->finish_before_exit(); }).join();
    release.join();
    const QStringList all = log.all();
    EXPECT_TRUE(all.contains("history hello world"));
    EXPECT_TRUE(all.contains("outcome kept"));
    EXPECT_FALSE(all.join('|').contains("pasted"));
}

TEST_F(Outcomes, QuitWithNothingRunningDoesNotWait)
{
    make();
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    controller->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(Controller::QUIT_WAIT_MS / 2));
    EXPECT_FALSE(log.all().contains("finishing"));
}

TEST_F(Outcomes, AnUnknownLanguageIsSaidOnceAtLoadAndSaveAndDetectionIsUsed)
{
    const QString message = "info Language error: 'abc' is not a language the speech model knows - detecting the "
                            "language instead.";
    config->set("model", "small");
    config->set("language", "abc");
    make();
    // The message at construction comes before any connection; the console has it. The next
    // load of the settings (apply_settings after a save) says it where the windows hear it.
    controller->apply_settings();
    ASSERT_TRUE(log.wait_for("model ready"));
    EXPECT_EQ(log.all().count(message), 1);
    dictate("outcome inserted");
    EXPECT_TRUE(log.all().contains("transcribe 16000 <detect>")) << log.all().join(" | ").toStdString();
    EXPECT_EQ(log.all().count(message), 1) << "said at load and save, not at every dictation";

    for (const char* known : {"de", "german", "auto", ""}) {
        config->set("language", known);
        controller->apply_settings();
    }
    EXPECT_EQ(log.all().count(message), 1);
}

}  // namespace
