// What the real program shows and keeps when a dictation does not simply end in a paste: the
// overlay says each outcome, a dictation stopped while the model still downloads is pasted once
// the model is ready, and a request of the system to end (SIGTERM, as at log-out) waits for the
// transcription in progress and keeps its text, giving the user's clipboard back.
//
// Same desktop as dictation_e2e_test: Xvfb with a tray host, a private audio server, a hub
// stand-in on 127.0.0.1, and a target window of the test's own. TALVORO_ECHO_TOOLTIP=1 makes the
// program echo its info messages and every text of the overlay.
#include "e2e_support.h"
#include "hub_standin.h"
#include "test_support.h"
#include "wav_file.h"
#include "whisper_fixtures.h"
#include "x11_support.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <memory>

using namespace talvoro::e2e;
using talvoro::test::HubFault;
using talvoro::test::HubServer;

namespace {

const QString CLIPBOARD = QStringLiteral("the user's own clipboard text");
const QString PARROT = QStringLiteral("Hello from the parrot.");
const QString WAITING = QStringLiteral("Waiting for the model\u2026");

class Outcomes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X display with a tray host (run through tests/support/desktop.sh --tray)";
        model = talvoro::test::test_model("for-tests-ggml-tiny.en.bin");
        vad = talvoro::test::test_model("for-tests-silero-v6.2.0-ggml.bin");
        jfk = talvoro::test::test_data("jfk.wav");
        if (model.isEmpty() || vad.isEmpty() || jfk.isEmpty())
            GTEST_SKIP() << "needs the test models (TALVORO_TEST_MODELS) and jfk.wav";
        for (const char* tool : {"pulseaudio", "paplay", "pactl", "xdotool", "xclip"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << "needs " << tool;
        pulse = std::make_unique<PrivatePulse>(dir.filePath("pulse"));
        ASSERT_NO_THROW(pulse->start());
        const auto speech = talvoro::test::read_wav(jfk);
        talvoro::test::write_wav(dir.filePath("speech.wav"), talvoro::test::cut_wav(speech, 0.0, 3.0));
        talvoro::test::PcmWav quiet = speech;
        quiet.samples.assign(static_cast<std::size_t>(2 * speech.rate), 0);
        talvoro::test::write_wav(dir.filePath("silence.wav"), quiet);
        hub.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin", talvoro::test::read_file(vad));
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "---- talvoro output ----\n" << app.output().toStdString() << "\n";
        app.finish(0);
        target.reset();
    }

    void serve_parrot(const HubFault& fault = {})
    {
        const QString file = dir.filePath("parrot.bin");
        talvoro::test::write_parrot_model(model, file, " " + PARROT);
        hub.serve("ggerganov/whisper.cpp", "ggml-tiny.en-q5_1.bin", talvoro::test::read_file(file), fault);
    }
    void start(const QJsonObject& settings)
    {
        QJsonObject all = settings;
        all["first_run_done"] = true;
        talvoro::test::write_file(appdata.filePath("Talvoro/config.json"), QJsonDocument(all).toJson());
        target = std::make_unique<TargetWindow>(appdata.filePath("target.txt"), CLIPBOARD);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "HF_HOME", "HF_TOKEN", "HF_HUB_OFFLINE"})
            env.remove(name);
        env.insert("APPDATA", appdata.path());
        env.insert("HF_HUB_CACHE", cache.path());
        env.insert("HF_ENDPOINT", hub.endpoint());
        env.insert("HF_HUB_DOWNLOAD_TIMEOUT", "600");
        env.insert("TALVORO_ECHO_TOOLTIP", "1");
        pulse->add_client_env(env);
        app.start(env);
    }
    int wait_info(const QString& prefix, double seconds = 60)
    {
        return app.wait_info([&](const QString& m) { return m.startsWith(prefix); }, 0, seconds);
    }
    int wait_overlay(const QString& text, double seconds = 30)
    {
        return app.wait_line(QStringLiteral("[overlay] "), [&](const QString& t) { return t == text; }, 0, seconds);
    }
    void tap_hotkey()
    {
        xdotool({"keydown", "ctrl+alt+w"});
        QThread::msleep(100);
        xdotool({"keyup", "w", "alt", "ctrl"});
    }
    // Starts a recording in the target window; the clip plays while it runs.
    void record(const QString& clip)
    {
        target->focus();
        const int from = static_cast<int>(app.tooltips().size());
        tap_hotkey();
        ASSERT_GE(app.wait_tooltip([](const QString& t) { return t.startsWith("Talvoro - Recording..."); }, from, 20), 0)
            << "the hotkey did not start a recording";
        if (!clip.isEmpty())
            pulse->play(clip);
    }
    QJsonArray history() const
    {
        QFile f(appdata.filePath("Talvoro/history.json"));
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).array() : QJsonArray();
    }

    QTemporaryDir dir, appdata, cache;
    QString model, vad, jfk;
    std::unique_ptr<PrivatePulse> pulse;
    HubServer hub;
    std::unique_ptr<TargetWindow> target;
    AppProcess app;
};

TEST_F(Outcomes, ASilentDictationShowsNoSpeechNotInserted)
{
    serve_parrot();
    start({{"model", "tiny.en"}});
    ASSERT_GE(wait_info("Model 'tiny.en' ready"), 0);
    record(dir.filePath("silence.wav"));
    tap_hotkey();
    ASSERT_GE(wait_info("No speech detected."), 0);
    EXPECT_GE(wait_overlay("No speech"), 0);
    const std::vector<QString> shown = app.lines("[overlay] ");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QStringLiteral("Inserted")), 0);
}

TEST_F(Outcomes, ADictationStoppedWhileTheModelDownloadsIsPastedOnceItIsReady)
{
    HubFault hold;
    hold.hold_after = 100000;
    serve_parrot(hold);
    start({{"model", "tiny.en"}});
    ASSERT_GE(app.wait_tooltip([](const QString& t) { return t.startsWith("Talvoro - Downloading tiny.en..."); }, 0, 60), 0);
    record(dir.filePath("speech.wav"));
    tap_hotkey();
    ASSERT_GE(wait_info("Model is still preparing - please wait for 'Ready'."), 0);
    EXPECT_GE(wait_overlay(WAITING), 0);
    EXPECT_EQ(target->text(), QString());

    hub.release_holds();
    ASSERT_GE(wait_info("Inserted: " + PARROT, 120), 0);
    QString got;
    EXPECT_TRUE(eventually([&] { return (got = target->text()) == PARROT + " "; }, 10)) << got.toStdString();
    EXPECT_GE(wait_overlay("Inserted"), 0);
    ASSERT_EQ(history().size(), 1);
}

// A language the recognizer does not know is said once the program runs, and dictations detect
// the language instead of failing.
TEST_F(Outcomes, AnUnknownLanguageIsSaidAtStartAndDictationsStillWork)
{
    const QString multilingual = talvoro::test::test_model("for-tests-ggml-tiny.bin");
    if (multilingual.isEmpty())
        GTEST_SKIP() << talvoro::test::NO_TEST_MODELS;
    hub.serve("ggerganov/whisper.cpp", "ggml-tiny-q8_0.bin", talvoro::test::read_file(multilingual));
    start({{"model", "tiny"}, {"language", "abc"}});
    ASSERT_GE(wait_info("Language error: 'abc' is not a language the speech model knows"), 0);
    ASSERT_GE(wait_info("Model 'tiny' ready"), 0);
    record(dir.filePath("speech.wav"));
    tap_hotkey();
    ASSERT_GE(app.wait_info([](const QString& m) { return m.startsWith("Inserted: ") || m.startsWith("No speech") ||
                                                          m.startsWith("Transcription error: "); },
                            0, 60),
              0);
    const std::vector<QString> infos = app.infos();
    EXPECT_FALSE(std::any_of(infos.begin(), infos.end(), [](const QString& m) { return m.startsWith("Transcription error: "); }))
        << app.output().toStdString();
}

// A transcription that takes seconds: trained weights over several seconds of speech, stopped
// while the speech still plays (so no work ahead has finished it already).
TEST_F(Outcomes, SigtermWhileTranscribingKeepsTheTextAndTheClipboard)
{
    const QString weights = QDir(qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR")).filePath("ggml-base.bin");
    if (!QFile::exists(weights))
        GTEST_SKIP() << "no trained weights at " << weights.toStdString();
    hub.serve("talvoro-test/whisper-base", "ggml-base.bin", talvoro::test::read_file(weights));
    start({{"model", "talvoro-test/whisper-base"}, {"language", "en"}, {"save_transcripts", true}});
    ASSERT_GE(wait_info("Model 'talvoro-test/whisper-base' ready", 120), 0);

    target->focus();
    const int from = static_cast<int>(app.tooltips().size());
    tap_hotkey();
    ASSERT_GE(app.wait_tooltip([](const QString& t) { return t.startsWith("Talvoro - Recording..."); }, from, 20), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    pulse->add_client_env(env);
    QProcess player;
    player.setProcessEnvironment(env);
    player.start("paplay", {"--device=talvoro_mic", jfk});
    QThread::msleep(6000);
    tap_hotkey();
    const int busy = app.wait_tooltip([](const QString& t) { return t.startsWith("Talvoro - Transcribing..."); }, from, 20);
    ASSERT_GE(busy, 0);
    ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
    player.waitForFinished(20000);

    ASSERT_TRUE(app.process().waitForFinished(30000)) << "SIGTERM did not end the program";
    app.pump(0);
    const std::vector<QString> infos = app.infos();
    const bool pasted_first = std::any_of(infos.begin(), infos.end(), [](const QString& m) { return m.startsWith("Inserted: "); });
    if (pasted_first)
        GTEST_SKIP() << "the transcription ended before SIGTERM arrived; nothing to wait for";
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_GE(wait_overlay(QStringLiteral("Saving before quitting\u2026"), 1), 0);
    EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const QString& m) { return m.startsWith("Saved to history: "); }))
        << app.output().toStdString();
    const QJsonArray entries = history();
    ASSERT_EQ(entries.size(), 1) << "the dictation was lost";
    const QString text = entries[0].toObject()["text"].toString();
    EXPECT_TRUE(text.contains("Americans", Qt::CaseInsensitive)) << text.toStdString();
    const QString day = QString::fromUtf8(talvoro::test::read_file(
        appdata.filePath("Talvoro/Data/Raw Speech-to-Text Dictation/" + QDate::currentDate().toString("yyyy-MM-dd") + ".txt")));
    EXPECT_TRUE(day.contains(text)) << day.toStdString();
    // Not pasted: the user has moved on; the clipboard is still the user's.
    EXPECT_EQ(target->text(), QString());
    EXPECT_EQ(clipboard_text().value_or("<none>"), CLIPBOARD);
}

// A SIGTERM right after a paste, while the clipboard still holds the dictation: the user's text is
// put back and handed to the desktop's clipboard keeper, as at Quit.
TEST_F(Outcomes, SigtermRightAfterAPasteGivesTheClipboardBack)
{
    talvoro::test::ClipboardKeeper keeper;
    serve_parrot();
    start({{"model", "tiny.en"}});
    ASSERT_GE(wait_info("Model 'tiny.en' ready"), 0);
    record(dir.filePath("speech.wav"));
    tap_hotkey();
    ASSERT_GE(wait_info("Inserted: " + PARROT), 0);
    ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM);
    ASSERT_TRUE(app.process().waitForFinished(20000)) << "SIGTERM did not end the program";
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_GE(keeper.saves(), 1);
    EXPECT_EQ(clipboard_text().value_or("<none>"), CLIPBOARD);
}

}  // namespace
