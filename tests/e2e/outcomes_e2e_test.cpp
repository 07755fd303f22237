// What the real program shows and keeps when a dictation does not simply end in a paste: the
// overlay says each outcome, a dictation stopped while the model still downloads is pasted once
// the model is ready, an unknown language is said and detection used, and a request of the system
// to end (SIGTERM, as at log-out) waits for the transcription in progress and keeps its text,
// giving the user's clipboard back. TALVORO_ECHO_TOOLTIP=1 makes the program echo every text of
// the overlay as "[overlay] ..." besides its info messages.
#include "dictation_fixture.h"
#include "x11_support.h"

#include <csignal>

using namespace talvoro::e2e;
using talvoro::test::HubFault;

namespace {

const QString WAITING = QStringLiteral("Waiting for the model\u2026");
const QString COPIED = QStringLiteral("Copied \u2014 press Ctrl+V to paste");

class Outcomes : public Dictation {
protected:
    int wait_info(const QString& prefix, double seconds = 60)
    {
        return app.wait_info([&](const QString& m) { return m.startsWith(prefix); }, 0, seconds);
    }
    int wait_overlay(const QString& text, double seconds = 60)
    {
        return app.wait_line(QStringLiteral("[overlay] "), [&](const QString& t) { return t == text; }, 0, seconds);
    }
    bool any_info(const char* prefix) const
    {
        const std::vector<QString> infos = app.infos();
        return std::any_of(infos.begin(), infos.end(), [&](const QString& m) { return starts(m, prefix); });
    }
    // One recording of `clip`, ended by a second press (held until the recording has ended).
    void record_and_stop(const QString& clip)
    {
        const int rec = begin_recording(false);
        ASSERT_GE(rec, 0) << "the hotkey did not start a recording";
        desk()->pulse->play(clip);
        tap_hotkey([&] {
            return app.wait_tooltip([](const QString& t) { return !starts(t, "Talvoro - Recording..."); }, rec + 1, 60);
        });
    }
    void terminate_program() { ::kill(static_cast<pid_t>(app.process().processId()), SIGTERM); }
    // A dictation pasted into the target, which then ends, as the program does by a SIGTERM
    // right after the paste; the clipboard then holds the user's text again.
    void paste_then_sigterm()
    {
        write_config({{"model", "tiny.en"}});
        start();
        wait_ready();
        ASSERT_FALSE(HasFatalFailure());
        record_and_stop(desk()->speech);
        ASSERT_GE(wait_info("Inserted: " + SENTENCE), 0);
        target.reset();  // the program the user copied from is gone too
        terminate_program();
        ASSERT_TRUE(app.process().waitForFinished(60000)) << "SIGTERM did not end the program";
        EXPECT_EQ(app.process().exitCode(), 0);
        EXPECT_EQ(clipboard_text().value_or("<none>"), PREVIOUS_CLIPBOARD);
    }
};

TEST_F(Outcomes, ASilentDictationShowsNoSpeechNotInserted)
{
    write_config({{"model", "tiny.en"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    record_and_stop(desk()->silence);
    ASSERT_GE(wait_info("No speech detected."), 0);
    EXPECT_GE(wait_overlay("No speech"), 0);
    const std::vector<QString> shown = app.lines("[overlay] ");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), QStringLiteral("Inserted")), 0);
}

TEST_F(Outcomes, ADictationStoppedWhileTheModelDownloadsIsCopiedOnceItIsReady)
{
    // The model's download waits halfway until the test lets it go on.
    HubServer held;
    HubFault hold;
    hold.hold_after = 100000;
    held.serve("ggerganov/whisper.cpp", "ggml-tiny.en.bin",
               talvoro::test::read_file(desk()->dir.filePath("parrot-tiny.en.bin")), hold);
    held.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin",
               talvoro::test::read_file(talvoro::test::test_model("for-tests-silero-v6.2.0-ggml.bin")));
    write_config({{"model", "tiny.en"}});
    start(held.endpoint());
    ASSERT_GE(app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Downloading tiny.en..."); }, 0, 60), 0);
    record_and_stop(desk()->speech);
    ASSERT_GE(wait_info(STILL_PREPARING), 0);
    EXPECT_GE(wait_overlay(WAITING), 0);
    EXPECT_EQ(target->text(), QString());

    // By then the user is elsewhere: the text waits on the clipboard, and they are told.
    held.release_holds();
    ASSERT_GE(wait_info(COPIED, 120), 0);
    EXPECT_GE(wait_overlay(COPIED), 0);
    EXPECT_GE(app.wait_line(QStringLiteral("[balloon] "), [](const QString& t) { return t == COPIED; }, 0, 30), 0);
    EXPECT_EQ(clipboard_text().value_or("<none>"), SENTENCE + " ");
    EXPECT_EQ(target->text(), QString()) << "pasted into whatever had the focus";
    EXPECT_FALSE(any_info("Inserted"));
    EXPECT_EQ(history().size(), 1);
}

// The user moves to another window while the text is on its way (still holding the hotkey, which
// delivery waits for): it goes into neither window but onto the clipboard, and the pill and a
// balloon say so.
TEST_F(Outcomes, ADictationIsNotPastedWhereTheFocusMovedTo)
{
    write_config({{"model", "tiny.en"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    TargetWindow other(appdata.filePath("other.txt"), QString());
    const int rec = begin_recording(false);
    ASSERT_GE(rec, 0) << "the hotkey did not start a recording";
    desk()->pulse->play(desk()->speech);
    keys_down();
    const int busy =
        app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Transcribing..."); }, rec + 1, 60);
    other.focus();
    keys_up();
    ASSERT_GE(busy, 0) << "the hotkey did not stop the recording";
    ASSERT_GE(wait_info(COPIED), 0);
    EXPECT_GE(wait_overlay(COPIED), 0);
    EXPECT_GE(app.wait_line(QStringLiteral("[balloon] "), [](const QString& t) { return t == COPIED; }, 0, 30), 0);
    EXPECT_EQ(clipboard_text().value_or("<none>"), SENTENCE + " ");
    std::this_thread::sleep_for(std::chrono::seconds(2));  // room for a wrong paste or restore
    EXPECT_EQ(other.text(), QString());
    EXPECT_EQ(target->text(), QString());
    EXPECT_EQ(clipboard_text().value_or("<none>"), SENTENCE + " ");
    EXPECT_FALSE(any_info("Inserted"));
    EXPECT_EQ(history().size(), 1);
}

// A language the recognizer does not know is said once the program runs, and dictations detect
// the language instead of failing.
TEST_F(Outcomes, AnUnknownLanguageIsSaidAtStartAndDictationsStillWork)
{
    const QString multilingual = talvoro::test::test_model("for-tests-ggml-tiny.bin");
    if (multilingual.isEmpty())
        GTEST_SKIP() << talvoro::test::NO_TEST_MODELS;
    desk()->hub.serve("ggerganov/whisper.cpp", "ggml-tiny-q8_0.bin", talvoro::test::read_file(multilingual));
    write_config({{"model", "tiny"}, {"language", "abc"}});
    start();
    ASSERT_GE(wait_info("Language error: 'abc' is not a language the speech model knows"), 0);
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    record_and_stop(desk()->speech);
    ASSERT_GE(app.wait_info([](const QString& m) { return starts(m, "Inserted: ") || starts(m, "No speech") ||
                                                          starts(m, "Transcription error: "); },
                            0, 120),
              0);
    EXPECT_FALSE(any_info("Transcription error: ")) << app.output().toStdString();
}

// A transcription that takes seconds: trained weights over several seconds of speech, stopped
// while the speech still plays (so no work ahead has finished it already).
TEST_F(Outcomes, SigtermWhileTranscribingKeepsTheTextAndTheClipboard)
{
    const QString weights = QDir(qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR")).filePath("ggml-base.bin");
    if (!QFile::exists(weights))
        GTEST_SKIP() << "no trained weights at " << weights.toStdString();
    desk()->hub.serve("talvoro-test/whisper-base", "ggml-base.bin", talvoro::test::read_file(weights));
    write_config({{"model", "talvoro-test/whisper-base"}, {"language", "en"}, {"save_transcripts", true}});
    start();
    ASSERT_GE(wait_info("Model 'talvoro-test/whisper-base' ready", 120), 0);

    const int rec = begin_recording(false);
    ASSERT_GE(rec, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    desk()->pulse->add_client_env(env);
    QProcess player;
    player.setProcessEnvironment(env);
    player.start("paplay", {"--device=talvoro_mic", talvoro::test::test_data("jfk.wav")});
    ASSERT_TRUE(player.waitForStarted(60000));
    QThread::msleep(6000);  // six seconds of the speech, not a wait for anything
    ASSERT_GE(end_recording(false, rec), 0);
    terminate_program();
    player.waitForFinished(60000);

    ASSERT_TRUE(app.process().waitForFinished(60000)) << "SIGTERM did not end the program";
    app.pump(0);
    if (any_info("Inserted: "))
        GTEST_SKIP() << "the transcription ended before SIGTERM arrived; nothing to wait for";
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_GE(wait_overlay(QStringLiteral("Saving before quitting\u2026"), 1), 0);
    EXPECT_TRUE(any_info("Saved to history: ")) << app.output().toStdString();
    const QJsonArray entries = history();
    ASSERT_EQ(entries.size(), 1) << "the dictation was lost";
    const QString text = entries[0].toObject()["text"].toString();
    EXPECT_TRUE(text.contains("Americans", Qt::CaseInsensitive)) << text.toStdString();
    const QString day = QString::fromUtf8(talvoro::test::read_file(transcript_file()));
    EXPECT_TRUE(day.contains(text)) << day.toStdString();
    // Not pasted: the user has moved on; the clipboard is still the user's.
    EXPECT_EQ(target->text(), QString());
    EXPECT_EQ(clipboard_text().value_or("<none>"), PREVIOUS_CLIPBOARD);
}


// A SIGTERM right after a paste, while the clipboard still holds the dictation: the user's text is
// put back, handed to the desktop's clipboard keeper as at Quit, or where there is none, served by
// a holder of the program's own until another program copies something.
TEST_F(Outcomes, SigtermRightAfterAPasteGivesTheClipboardBackToTheKeeper)
{
    talvoro::test::ClipboardKeeper keeper;
    paste_then_sigterm();
    EXPECT_GE(keeper.saves(), 1);
    EXPECT_TRUE(clipboard_holders(appdata.path()).empty()) << "a holder besides the keeper";
}

TEST_F(Outcomes, SigtermRightAfterAPasteWithoutAKeeperLeavesTheClipboardServed)
{
    paste_then_sigterm();
    ASSERT_EQ(clipboard_holders(appdata.path()).size(), 1u);
    // Another program copies: the holder's work is done.
    const auto copied = talvoro::test::xclip_copy("copied after the program ended");
    EXPECT_EQ(clipboard_text().value_or("<none>"), "copied after the program ended");
    EXPECT_TRUE(eventually([&] { return clipboard_holders(appdata.path()).empty(); }, 30))
        << "the holder outlived its clipboard";
}

}  // namespace
