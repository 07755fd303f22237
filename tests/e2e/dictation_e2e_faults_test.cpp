// The real program on a headless desktop when things go wrong mid-way: the microphone lost and
// back, no audio server at the first press, a stop before the model is ready, and Quit from the
// tray while recording.
#include "dictation_fixture.h"
#include "test_support.h"
#include "word_errors.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <iostream>

using namespace talvoro::e2e;

namespace {

// ---- failures -------------------------------------------------------------------------------

// The audio server goes away after a dictation has worked, as when a headset is unplugged.
TEST_F(Dictation, LosingTheMicrophoneIsReportedAndTheNextPressWorksOnceItIsBack)
{
    write_config({{"model", "tiny.en"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    expect_delivered(dictate(false, desk()->speech), true, false);
    ASSERT_FALSE(HasFatalFailure());

    desk()->pulse->stop();
    expect_microphone_error();
    desk()->pulse->start();
    ASSERT_FALSE(HasFatalFailure());
    expect_delivered(dictate(false, desk()->speech), true, false, 2);
}

// No audio server when the first recording is asked for, one started afterwards: the audio
// system looks at the devices again, though the cues brought it up when there were none.
TEST_F(Dictation, WithoutAnAudioServerAtTheFirstPressTheNextPressWorksOnceOneRuns)
{
    write_config({{"model", "tiny.en"}});
    desk()->pulse->stop();
    start();
    wait_ready();
    expect_microphone_error();
    desk()->pulse->start();
    ASSERT_FALSE(HasFatalFailure());
    expect_delivered(dictate(false, desk()->speech), true, false);
}

TEST_F(Dictation, StoppingBeforeTheModelIsReadyDropsTheRecordingWithTheStillPreparingMessage)
{
    // The model download stalls halfway, so the model cannot become ready during this test.
    HubServer stalled;
    HubServer::Fault stall;
    stall.stall_after = 100000;
    stalled.serve("ggerganov/whisper.cpp", "ggml-tiny.en.bin",
                  talvoro::test::read_file(talvoro::test::test_model("for-tests-ggml-tiny.en.bin")), stall);
    write_config({{"model", "tiny.en"}});
    start(stalled.endpoint());
    ASSERT_GE(app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Downloading tiny.en..."); }, 0, 60), 0);

    const int rec = begin_recording(false);
    ASSERT_GE(rec, 0);
    desk()->pulse->play(desk()->short_speech);
    ASSERT_GE(tap_hotkey([&] { return app.wait_info([](const QString& m) { return m == STILL_PREPARING; }, 0, 60); }), 0);
    // The recording was dropped: back to idle without transcribing, still downloading.
    const int idle = app.wait_tooltip([](const QString& t) { return !starts(t, "Talvoro - Recording..."); }, rec + 1, 60);
    ASSERT_GE(idle, 0);
    const std::vector<QString> tips = app.tooltips();
    EXPECT_TRUE(starts(tips[static_cast<std::size_t>(idle)], "Talvoro - Downloading tiny.en...")) << tips[static_cast<std::size_t>(idle)].toStdString();
    for (std::size_t i = static_cast<std::size_t>(rec); i < tips.size(); ++i)
        EXPECT_FALSE(starts(tips[i], "Talvoro - Transcribing...")) << tips[i].toStdString();
    expect_nothing_delivered();
}

// The tray menu is opened with a right click on the icon in the tray host; its last entry,
// Quit, is chosen with the keyboard (Up from no selection wraps to the last entry).
QString tray_icon_window();

TEST_F(Dictation, QuitFromTheTrayWhileRecordingEndsTheProgramWithCodeZero)
{
    write_config({{"model", "tiny.en"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(begin_recording(false), 0);
    EXPECT_TRUE(eventually([] { return !desk()->pulse->source_outputs().trimmed().isEmpty(); }, 60))
        << "no recording stream is open on the audio server";

    const QString icon = tray_icon_window();
    ASSERT_FALSE(icon.isEmpty()) << run_tool("xwininfo", {"-root", "-tree"}).out.toStdString();
    xdotool({"mousemove", "--window", icon, "5", "5", "click", "3"});
    screenshot("tray-menu");
    const bool ended = eventually(
        [&] {
            xdotool({"key", "Up", "Return"});
            return app.process().waitForFinished(1000);
        },
        60);
    ASSERT_TRUE(ended) << "Quit did not end the program";
    app.pump(0);
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_TRUE(eventually([] { return desk()->pulse->source_outputs().trimmed().isEmpty(); }, 60));
}

// The window that the tray host embeds for the program's icon: a child of the tray host's
// window tree whose name or class says talvoro.
QString tray_icon_window()
{
    const QString tree = run_tool("xwininfo", {"-root", "-tree"}).out;
    const qsizetype host = tree.indexOf("\"trayer\"");
    if (host < 0)
        return {};
    static const QRegularExpression window(R"((0x[0-9a-f]+) [^\n]*\(\"talvoro\")", QRegularExpression::CaseInsensitiveOption);
    const auto m = window.match(tree, host);
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace
