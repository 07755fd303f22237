// The command line that drives the running copy, as a desktop's own shortcut runs it: a second
// start with --toggle, --start, --stop or --cancel hands the command over and ends at once.
#include "dictation_fixture.h"

#include <gtest/gtest.h>

using namespace talvoro::e2e;

namespace {

struct Binding {
    const char* name;
    Commands commands;
    bool paste;
};

// One shortcut that toggles, and push-to-talk from a press binding and a release binding.
const Binding BINDINGS[] = {
    {"ToggleTwicePastes", {"--toggle", "--toggle"}, true},
    {"StartThenStopTypes", {"--start", "--stop"}, false},
};

class CommandLine : public Dictation, public ::testing::WithParamInterface<Binding> {};

TEST_P(CommandLine, DictatesIntoTheFocusedWindow)
{
    const Binding& b = GetParam();
    write_config({{"model", b.paste ? "tiny.en" : "base.en"}, {"output_mode", b.paste ? "paste" : "type"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    commands = b.commands;
    const Outcome out = dictate(false, desk()->speech);
    expect_delivered(out, b.paste, false, 1, b.paste ? SENTENCE : TYPED_SENTENCE);
    // A --stop with nothing recording is still taken, and changes nothing.
    send_command("--stop");
    EXPECT_EQ(app.process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(E2E, CommandLine, ::testing::ValuesIn(BINDINGS),
                         [](const ::testing::TestParamInfo<Binding>& info) { return std::string(info.param.name); });

TEST_F(Dictation, CancelFromTheCommandLineDropsTheRecording)
{
    write_config({{"model", "tiny.en"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    commands = Commands{"--toggle", "--toggle"};
    const int rec = begin_recording(false);
    ASSERT_GE(rec, 0) << "--toggle did not start a recording";
    desk()->pulse->play(desk()->short_speech);
    send_command("--cancel");
    const int ready = app.wait_tooltip([](const QString& t) { return starts(t, "Talvoro - Ready"); }, rec + 1, 60);
    ASSERT_GE(ready, 0) << "--cancel did not end the recording";
    const std::vector<QString> infos = app.infos();
    EXPECT_NE(std::find(infos.begin(), infos.end(), QStringLiteral("Canceled.")), infos.end());
    expect_nothing_delivered();
}

// Without a running copy every command fails at once, saying so, and starts no copy.
TEST_F(Dictation, WithNoCopyRunningEveryCommandFails)
{
    for (const char* flag : {"--toggle", "--start", "--stop", "--cancel", "--history"}) {
        SCOPED_TRACE(flag);
        const ToolResult r = run_command(flag);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains("not running")) << r.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(QDir(settings).filePath("talvoro.lock")));
}

}  // namespace
