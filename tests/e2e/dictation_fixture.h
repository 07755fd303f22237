#pragma once
// What the end-to-end dictations share: the audio server, the hub stand-in serving the parrots
// and the recordings (one set for the whole test program), and a fixture that runs the real
// program on the desktop, dictates into a target window and checks what is left behind.
//
// The model is a "parrot" (tests/support/whisper_fixtures.h): a real ggml Whisper file, run by the
// engine like any other, that says one fixed sentence whenever the voice-activity filter lets
// speech through, and nothing for silence. So every step of the path has a known result.
#include "e2e_support.h"
#include "hub_standin.h"
#include "test_support.h"
#include "wav_file.h"
#include "whisper_fixtures.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvoro::e2e {

using talvoro::test::HubServer;

inline const QString HOTKEY = QStringLiteral("ctrl+alt+w");
// What the user copied before dictating; delivery must give it back.
inline const QString PREVIOUS_CLIPBOARD = QStringLiteral("copied before dictating: Grüße, 1½ ✓");
// What the parrots say, and what arrives after the text rules (which leave them as they are).
// The one that is typed keeps to the keyboard's own characters: characters that must be typed
// through a borrowed keycode sometimes arrive wrong when the machine is busy (a known limit of
// typing on X11), and that would make this test flaky.
inline const QString SENTENCE = QStringLiteral("Hello from the parrot, grüß dich.");
inline const QString TYPED_SENTENCE = QStringLiteral("Hello from the typing parrot.");
// The model each size name is served as, and what it says.
struct Parrot {
    const char* size;
    const QString& sentence;
};
inline const Parrot PARROTS[] = {{"tiny.en", SENTENCE}, {"small.en", SENTENCE}, {"base.en", TYPED_SENTENCE}};
inline const QString JFK_TRANSCRIPT =
    QStringLiteral("And so my fellow Americans, ask not what your country can do for you, ask what you can do for your country.");
inline const QString STILL_PREPARING = QStringLiteral("Model is still preparing - please wait for 'Ready'.");

inline bool starts(const QString& text, const char* prefix) { return text.startsWith(QLatin1String(prefix)); }
inline QString second_line(const QString& tooltip) { return tooltip.section(QLatin1Char('\n'), 1); }

// The first n Unicode code points of s (a surrogate pair is one).
inline QString first_code_points(const QString& s, int n)
{
    qsizetype end = 0;
    for (int count = 0; count < n && end < s.size(); ++count)
        end += (s[end].isHighSurrogate() && end + 1 < s.size() && s[end + 1].isLowSurrogate()) ? 2 : 1;
    return s.left(end);
}

// What every test shares: the audio server, the hub stand-in and the recordings.
struct Desk {
    QTemporaryDir dir;
    std::unique_ptr<PrivatePulse> pulse;
    HubServer hub;
    QString speech;  // the first seconds of jfk.wav
    QString short_speech;
    QString silence;

    Desk()
    {
        pulse = std::make_unique<PrivatePulse>(dir.filePath("pulse"));
        pulse->start();
        const auto jfk = talvoro::test::read_wav(talvoro::test::test_data("jfk.wav"));
        speech = dir.filePath("speech.wav");
        short_speech = dir.filePath("short.wav");
        silence = dir.filePath("silence.wav");
        talvoro::test::write_wav(speech, talvoro::test::cut_wav(jfk, 0.0, 3.5));
        talvoro::test::write_wav(short_speech, talvoro::test::cut_wav(jfk, 0.0, 1.2));
        talvoro::test::PcmWav quiet = jfk;
        quiet.samples.assign(static_cast<std::size_t>(3 * jfk.rate), 0);
        talvoro::test::write_wav(silence, quiet);

        // The files the program asks for, whatever the size name's precision.
        for (const Parrot& p : PARROTS) {
            const QString file = dir.filePath(QStringLiteral("parrot-%1.bin").arg(p.size));
            talvoro::test::write_parrot_model(talvoro::test::test_model("for-tests-ggml-tiny.en.bin"), file, " " + p.sentence);
            const QByteArray model = talvoro::test::read_file(file);
            hub.serve("ggerganov/whisper.cpp", std::string("ggml-") + p.size + ".bin", model);
        }
        hub.serve("ggml-org/whisper-vad", "ggml-silero-v6.2.0.bin",
                  talvoro::test::read_file(talvoro::test::test_model("for-tests-silero-v6.2.0-ggml.bin")));
    }
};

inline std::unique_ptr<Desk>& desk_slot()
{
    static std::unique_ptr<Desk> d;
    return d;
}

inline Desk* desk()
{
    if (!desk_slot())
        desk_slot() = std::make_unique<Desk>();
    return desk_slot().get();
}

// The audio server and the hub stand-in end with the test program, whatever ran.
class DeskTeardown : public ::testing::Environment {
public:
    void TearDown() override { desk_slot().reset(); }
};
inline const auto* const desk_teardown = ::testing::AddGlobalTestEnvironment(new DeskTeardown);

// The command line's flags that start and stop a recording in place of the hotkey.
struct Commands {
    const char* start;
    const char* stop;
};

struct Outcome {
    QString info;  // "Inserted: ...", "No speech detected." or a failure
    bool finished = false;
};

class Dictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = missing_for_e2e({"pulseaudio", "pacat", "paplay", "pactl", "xdotool", "xclip", "xwininfo"});
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        if (talvoro::test::test_model("for-tests-ggml-tiny.en.bin").isEmpty())
            GTEST_SKIP() << talvoro::test::NO_TEST_MODELS;
        if (talvoro::test::test_data("jfk.wav").isEmpty())
            GTEST_SKIP() << "needs jfk.wav from the engine build (TALVORO_TEST_DATA)";
        ASSERT_NO_THROW(desk());
        if (!desk()->pulse->running()) {
            ASSERT_NO_THROW(desk()->pulse->start());
        }
        settings = QDir(appdata.path()).filePath("Talvoro");
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "---- talvoro output ----\n" << app.output().toStdString() << "\n";
        app.finish(0);
        target.reset();
    }

    // Settings the user chose earlier; without a call the settings folder stays empty.
    void write_config(const QJsonObject& values)
    {
        QJsonObject all = values;
        all["first_run_done"] = true;
        talvoro::test::write_file(settings + "/config.json", QJsonDocument(all).toJson());
    }

    void start(const QString& endpoint = {})
    {
        // A Wayland window cannot take the clipboard before it has had a key: another client
        // copies the user's text there.
        target = std::make_unique<TargetWindow>(appdata.filePath("target.txt"),
                                                on_wayland ? QString() : PREVIOUS_CLIPBOARD, on_wayland);
        if (on_wayland)
            wayland_copy(PREVIOUS_CLIPBOARD);
        QProcessEnvironment env =
            program_env(appdata.path(), cache.path(), endpoint.isEmpty() ? desk()->hub.endpoint() : endpoint);
        env.insert("HF_HUB_DOWNLOAD_TIMEOUT", "600");
        desk()->pulse->add_client_env(env);
        env.insert(extra_env);  // last: a test's own bus or platform wins
        app.start(env);
    }

    // "ready" is the model status the tray shows as its last message.
    void wait_ready()
    {
        const int i = app.wait_tooltip(
            [](const QString& t) { return second_line(t).contains(QRegularExpression("^Model '.*' ready \\(cpu\\)\\.$")); },
            0, 60);
        ASSERT_GE(i, 0) << "the model never became ready";
    }

    // The hotkey is pressed as a hand presses it: the keys go down, stay down until the program
    // has taken the press (`taken` waits for its sign and gives its index, or -1) and come up W
    // first. A chord sent in one go (xdotool key), or held for a fixed moment, can be over before
    // a busy program reads its first event, and the program then finds the modifiers already up;
    // a W that outlasts Ctrl and Alt would repeat into the focused window as typed text.
    void keys_down() { xdotool({"keydown", HOTKEY}); }
    void keys_up() { xdotool({"keyup", "w", "alt", "ctrl"}); }
    int tap_hotkey(const std::function<int()>& taken)
    {
        keys_down();
        const int i = taken();
        keys_up();
        return i;
    }

    // The program started again with only `flag` (--toggle, ...), as a desktop's shortcut starts
    // it; it must hand the command to the running copy.
    ToolResult run_command(const char* flag)
    {
        return run_tool(qEnvironmentVariable("TALVORO_BINARY"), {QString::fromLatin1(flag)},
                        program_env(appdata.path(), cache.path(), desk()->hub.endpoint()));
    }
    void send_command(const char* flag)
    {
        const ToolResult r = run_command(flag);
        EXPECT_EQ(r.code, 0) << flag << ": " << r.err.toStdString();
    }

    // Starts a recording from the target window; returns the tooltip index of "Recording...".
    // Push-to-talk holds the keys for the whole recording; toggle taps them at each end; with
    // `commands` set the command line does it instead of the hotkey.
    int begin_recording(bool push_to_talk)
    {
        target->focus();
        const int from = static_cast<int>(app.tooltips().size());
        const auto recording = [&] {
            return app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Recording..."); }, from, 60);
        };
        if (commands) {
            send_command(commands->start);
            return recording();
        }
        if (!push_to_talk)
            return tap_hotkey(recording);
        keys_down();
        return recording();
    }

    // Ends the recording that began at tooltip `rec`; returns the tooltip index of "Transcribing...".
    int end_recording(bool push_to_talk, int rec)
    {
        const auto transcribing = [&] {
            return app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Transcribing..."); }, rec + 1, 60);
        };
        if (commands) {
            send_command(commands->stop);
            return transcribing();
        }
        if (!push_to_talk)
            return tap_hotkey(transcribing);
        keys_up();
        return transcribing();
    }

    // One dictation of `clip`; the outcome is the message the tray shows when it is over.
    Outcome dictate(bool push_to_talk, const QString& clip, const char* shot = nullptr)
    {
        Outcome out;
        const int rec = begin_recording(push_to_talk);
        if (rec < 0) {
            ADD_FAILURE() << "the hotkey did not start a recording";
            return out;
        }
        desk()->pulse->play(clip);
        if (shot)
            screenshot(QString::fromLatin1(shot) + "-recording");
        const int busy = end_recording(push_to_talk, rec);
        if (busy < 0) {
            ADD_FAILURE() << "the hotkey did not stop the recording";
            return out;
        }
        const int done = app.wait_tooltip(
            [](const QString& t) { return starts(t, "Talvoro - Ready") || starts(t, "Talvoro - Error"); }, busy + 1, 240);
        if (done < 0) {
            ADD_FAILURE() << "the dictation did not end";
            return out;
        }
        out.info = second_line(app.tooltips()[static_cast<std::size_t>(done)]);
        out.finished = true;
        if (shot)
            screenshot(QString::fromLatin1(shot) + "-done");
        return out;
    }

    QString transcript_file() const
    {
        return QDir(settings).filePath("Data/Raw Speech-to-Text Dictation/" + QDate::currentDate().toString("yyyy-MM-dd") + ".txt");
    }

    QJsonArray history() const
    {
        QFile f(QDir(settings).filePath("history.json"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).array();
    }

    // A press while no microphone can be opened: the message and the error state in the tooltip.
    void expect_microphone_error()
    {
        target->focus();
        const int from = static_cast<int>(app.tooltips().size());
        const int failed = tap_hotkey([&] {
            return app.wait_tooltip(
                [](const QString& t) { return starts(t, "Talvoro - Error - check settings\nMicrophone error: "); }, from, 60);
        });
        ASSERT_GE(failed, 0) << "no microphone error in the tooltip";
        const std::vector<QString> infos = app.infos();
        EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const QString& m) { return starts(m, "Microphone error: "); }));
    }

    // Everything a delivered dictation leaves behind.
    void expect_delivered(const Outcome& out, bool paste, bool transcripts, int dictations = 1,
                          const QString& sentence = SENTENCE)
    {
        ASSERT_TRUE(out.finished);
        EXPECT_EQ(out.info, "Inserted: " + first_code_points(sentence, 80));

        // The text reached the focused window, with the trailing space that delivery adds.
        QString got;
        const QString all = QString(sentence + " ").repeated(dictations);
        EXPECT_TRUE(eventually([&] { return (got = target->text()) == all; }, 60)) << got.toStdString();

        // The history has it, newest first.
        const QJsonArray entries = history();
        ASSERT_EQ(entries.size(), dictations);
        EXPECT_EQ(entries[0].toObject()["text"].toString(), sentence);
        EXPECT_TRUE(entries[0].toObject()["ts"].isDouble());

        // Paste: the clipboard held the text, then the user's own text again. Type: the clipboard
        // was never touched.
        const QString delivered = sentence + " ";
        if (paste) {
            QStringList log;
            EXPECT_TRUE(eventually(
                [&] {
                    log = target->clipboard_log();
                    return log.size() >= 2 && log.last() == PREVIOUS_CLIPBOARD && log[log.size() - 2] == delivered;
                },
                60))
                << log.join(" | ").toStdString();
            EXPECT_EQ(clipboard_text().value_or("<none>"), PREVIOUS_CLIPBOARD);
        } else {
            QThread::msleep(300);
            EXPECT_FALSE(target->clipboard_log().contains(delivered));
            EXPECT_EQ(clipboard_text().value_or("<none>"), PREVIOUS_CLIPBOARD);
        }

        if (transcripts) {
            const QString day = QString::fromUtf8(talvoro::test::read_file(transcript_file()));
            const QRegularExpression line("^(\\[\\d\\d:\\d\\d:\\d\\d\\] " + QRegularExpression::escape(sentence) + "\\n){" +
                                          QString::number(dictations) + "}$");
            EXPECT_TRUE(line.match(day).hasMatch()) << day.toStdString();
        } else {
            EXPECT_FALSE(QFile::exists(transcript_file()));
        }
    }

    // A dictation that ended without text leaves nothing anywhere.
    void expect_nothing_delivered()
    {
        QThread::msleep(500);
        EXPECT_EQ(target->text(), QString());
        EXPECT_TRUE(history().isEmpty());
        EXPECT_EQ(clipboard_text().value_or("<none>"), PREVIOUS_CLIPBOARD);
        EXPECT_FALSE(QFile::exists(transcript_file()));
    }

    std::optional<Commands> commands;
    // The target window is a Wayland one (tests/support/sway.sh runs the compositor).
    bool on_wayland = false;
    // Added to the program's environment.
    QProcessEnvironment extra_env;

    QTemporaryDir appdata;
    QTemporaryDir cache;
    QString settings;
    std::unique_ptr<TargetWindow> target;
    AppProcess app;
};

}  // namespace talvoro::e2e
