// Dictations with the Windows package under Wine: Ctrl+Alt+W pressed on the X server starts and
// stops a recording of speech played through the private audio server into Wine's audio driver,
// the recognizer (a parrot model made from the test model, so that real text comes out) gives
// a sentence with letters outside ASCII, and the text arrives in Wine's notepad: pasted, with the
// user's clipboard given back afterwards, or typed. The history file has the Windows line ends.
#include "hub_standin.h"
#include "json_text.h"
#include "test_support.h"
#include "wav_file.h"
#include "whisper_fixtures.h"
#include "wine_support.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

using namespace talvoro;
using talvoro::e2e::eventually;
using talvoro::wine::geometry;
using talvoro::wine::visible_windows;

namespace {

const QString PREVIOUS_CLIPBOARD = QStringLiteral("copied before dictating: Gr\u00fc\u00dfe, 1\u00bd \u2713");

bool starts(const QString& text, const char* prefix) { return text.startsWith(QLatin1String(prefix)); }

// Wine's notepad, where the user dictates.
class Notepad {
public:
    Notepad(const QString& wine, const QProcessEnvironment& env)
    {
        _proc.setProcessEnvironment(env);
        _proc.start(wine, {"notepad"});
        if (!_proc.waitForStarted(10000))
            throw std::runtime_error("notepad did not start");
        eventually(
            [&] {
                const QStringList found = visible_windows(QStringLiteral("Notepad$"));
                _window = found.isEmpty() ? QString() : found.last();
                return !_window.isEmpty();
            },
            300);  // Wine can take minutes to show it on a machine loaded far beyond its cores
    }
    ~Notepad()
    {
        _proc.kill();
        _proc.waitForFinished(10000);
    }

    bool found() const { return !_window.isEmpty(); }
    // Ctrl+V once at the end of the text, as the user pastes what the clipboard holds.
    void paste_at_end() const
    {
        focus();
        e2e::xdotool({"key", "ctrl+End", "ctrl+v"});
    }
    // Notepad gets the X focus, so that the keyboard hook sees keys: on a desktop without a
    // window manager a click into a Wine window does not move the X focus from the X program
    // that has it (the clipboard's owner here), so the focus is set, then the click activates
    // notepad's text area as the user's click would.
    void focus() const
    {
        e2e::xdotool({"windowfocus", _window});
        const std::optional<wine::Rect> at = geometry(_window);
        if (at)
            wine::click(at->x + 40, at->y + at->height / 2, 1, 100);
    }
    // Whether the text area comes to hold `expected` within half a minute, as notepad copies it
    // to the clipboard (this replaces what the clipboard holds); `got` is what it held last.
    bool holds(const QString& expected, QString& got) const
    {
        const QDeadlineTimer deadline(30000);
        do {
            focus();
            e2e::xdotool({"key", "ctrl+a", "ctrl+c"});
            QThread::msleep(200);  // a pause between tries, not a wait for correctness
            if ((got = e2e::clipboard_text().value_or(QString())) == expected)
                return true;
        } while (!deadline.hasExpired());
        return false;
    }

private:
    QProcess _proc;
    QString _window;
};

class WineDictation : public wine::WineProgramCase {
protected:
    void SetUp() override
    {
        prepare_program({"pulseaudio", "pacat", "paplay", "pactl", "xdotool", "xclip", "xwininfo"});
        if (IsSkipped() || HasFatalFailure())
            return;
        if (test::test_data("jfk.wav").isEmpty())
            GTEST_SKIP() << "needs jfk.wav from the engine build (TALVORO_TEST_DATA)";
        pulse = std::make_unique<e2e::PrivatePulse>(dir.filePath(QStringLiteral("pulse")));
        ASSERT_NO_THROW(pulse->start());
        pulse->add_client_env(env);
        speech = dir.filePath(QStringLiteral("speech.wav"));
        test::write_wav(speech, test::cut_wav(test::read_wav(test::test_data("jfk.wav")), 0.0, 3.5));
    }

    void TearDown() override
    {
        app.finish(0);
        notepad.reset();
        target.reset();
        wine::WineProgramCase::TearDown();
    }

    // The program with the parrot that says `sentence` as its tiny.en model, and these settings.
    void start(const QString& sentence, const QString& output_mode)
    {
        const QString parrot = dir.filePath(QStringLiteral("parrot.bin"));
        test::write_parrot_model(test::test_model("for-tests-ggml-tiny.en.bin"), parrot, " " + sentence);
        serve_models(hub, test::read_file(parrot));
        ASSERT_TRUE(QDir().mkpath(settings_dir()));
        test::write_file(settings_dir() + QStringLiteral("/config.json"),
                         QStringLiteral("{\"model\": \"tiny.en\", \"first_run_done\": true, \"output_mode\": \"%1\"}")
                             .arg(output_mode)
                             .toUtf8());

        // The user's own clipboard text, held by a program of the X desktop that logs every
        // later clipboard text; Wine's clipboard follows the X clipboard.
        target = std::make_unique<e2e::TargetWindow>(dir.filePath(QStringLiteral("clipboard-owner.txt")), PREVIOUS_CLIPBOARD);
        notepad = std::make_unique<Notepad>(wine, env);
        ASSERT_TRUE(notepad->found()) << "no notepad window";
        start_program(app);
        ASSERT_TRUE(model_ready(app)) << "the model never became ready";
    }

    // Waits with the hotkey's keys down until the tooltip starts with `sign`, as a hand holds a
    // chord until the program has taken it; returns the tooltip's index or -1.
    int press_hotkey_until(const char* sign, int from)
    {
        e2e::xdotool({"keydown", "ctrl+alt+w"});
        const int i = app.wait_tooltip([sign](const QString& t) { return starts(t, sign); }, from, 60);
        e2e::xdotool({"keyup", "w", "alt", "ctrl"});
        return i;
    }

    // One dictation of the speech into notepad; returns the tray's message at its end.
    QString dictate()
    {
        notepad->focus();
        const int rec = press_hotkey_until("Talvoro - Recording...", static_cast<int>(app.tooltips().size()));
        if (rec < 0) {
            ADD_FAILURE() << "the hotkey did not start a recording";
            return {};
        }
        // The listening overlay: a window of the program's own that only a recording shows.
        const bool overlay = eventually(
            [] {
                return e2e::run_tool(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--classname", "talvoro.exe"}).code == 0;
            },
            20);
        EXPECT_TRUE(overlay) << "no overlay while listening";
        if (overlay) {
            QThread::msleep(500);  // only so that the screenshot shows the level bars moving
            e2e::screenshot(QStringLiteral("windows-overlay"));
        }
        pulse->play(speech);
        const int busy = press_hotkey_until("Talvoro - Transcribing...", rec + 1);
        if (busy < 0) {
            ADD_FAILURE() << "the hotkey did not stop the recording";
            return {};
        }
        const int done = app.wait_tooltip(
            [](const QString& t) { return starts(t, "Talvoro - Ready") || starts(t, "Talvoro - Error"); }, busy + 1, 240);
        if (done < 0) {
            ADD_FAILURE() << "the dictation did not end";
            return {};
        }
        return app.tooltips()[static_cast<std::size_t>(done)].section(QLatin1Char('\n'), 1);
    }

    // history.json: one entry, its time within the test's span, the text as dictated, and the
    // bytes the program's writer makes of that with Windows line ends (one space per level,
    // letters outside ASCII as they are).
    void expect_history(const QString& sentence, qint64 since_s)
    {
        const QByteArray bytes = test::read_file(settings_dir() + QStringLiteral("/history.json"));
        const Json parsed = parse_json_strict(bytes);
        ASSERT_TRUE(parsed.is_array());
        ASSERT_EQ(parsed.size(), 1u) << bytes.toStdString();
        EXPECT_EQ(to_qstring(parsed[0]["text"]), sentence);
        ASSERT_TRUE(parsed[0]["ts"].is_number());
        const double ts = parsed[0]["ts"].get<double>();
        EXPECT_GE(ts, static_cast<double>(since_s));
        EXPECT_LE(ts, static_cast<double>(QDateTime::currentSecsSinceEpoch() + 1));
        EXPECT_EQ(bytes, write_json(parsed, JsonStyle{1, false}).replace("\n", "\r\n"));
        EXPECT_TRUE(bytes.startsWith("[\r\n {\r\n  \"ts\": ")) << bytes.toStdString();
        EXPECT_TRUE(bytes.contains(QStringLiteral("  \"text\": \"%1\"\r\n }\r\n]").arg(sentence).toUtf8()))
            << bytes.toStdString();
        EXPECT_FALSE(bytes.endsWith('\n'));
    }

    // Starts the program to say `sentence` with this output mode and dictates it once; false when
    // the program did not come up.
    bool dictates(const QString& sentence, const QString& output_mode)
    {
        start(sentence, output_mode);
        if (HasFatalFailure())
            return false;
        EXPECT_EQ(dictate(), "Inserted: " + sentence);
        return true;
    }

    std::unique_ptr<e2e::PrivatePulse> pulse;
    std::unique_ptr<e2e::TargetWindow> target;
    std::unique_ptr<Notepad> notepad;
    QString speech;
};

TEST_F(WineDictation, TheHotkeyDictatesIntoNotepadByPasteAndTheClipboardIsGivenBack)
{
    const QString sentence = QStringLiteral("Pasted from Wine: caf\u00e9 \u2713 \u20ac.");
    const qint64 since = QDateTime::currentSecsSinceEpoch();
    if (!dictates(sentence, QStringLiteral("paste")))
        return;

    expect_history(sentence, since);
    // A moment after the paste the clipboard is the user's own text again: first on the X
    // clipboard that xclip reads, then where a Windows program pastes it (Ctrl+V in notepad).
    // Nothing is copied out of notepad before that, since a copy of the dictated text made after
    // the restore is the user's own and rightly stays.
    EXPECT_TRUE(eventually([] { return e2e::clipboard_text() == PREVIOUS_CLIPBOARD; }, 30))
        << e2e::clipboard_text().value_or("<none>").toStdString();
    notepad->paste_at_end();
    QString got;
    EXPECT_TRUE(notepad->holds(sentence + " " + PREVIOUS_CLIPBOARD, got)) << got.toStdString();
}

TEST_F(WineDictation, TypeModeTypesLettersOutsideAsciiIntoNotepadAndLeavesTheClipboard)
{
    const QString sentence = QStringLiteral("Typed into Wine: Zo\u00eb \u2713 \u03c0.");
    const qint64 since = QDateTime::currentSecsSinceEpoch();
    if (!dictates(sentence, QStringLiteral("type")))
        return;
    QThread::msleep(300);
    EXPECT_TRUE(target->clipboard_log().isEmpty()) << target->clipboard_log().join(" | ").toStdString();
    EXPECT_EQ(e2e::clipboard_text().value_or("<none>"), PREVIOUS_CLIPBOARD);
    expect_history(sentence, since);
    QString typed;
    EXPECT_TRUE(notepad->holds(sentence + " ", typed)) << typed.toStdString();
}

}  // namespace
