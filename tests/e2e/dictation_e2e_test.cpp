// The real program on a headless desktop, used as a user would: the hotkey pressed with
// xdotool, speech played into a virtual microphone, the text arriving in a focused window of
// another program, and what the program keeps afterwards (history, clipboard, transcripts).
// The model comes from a hub stand-in on 127.0.0.1 into an empty cache.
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

// ---- the ways of dictating ------------------------------------------------------------------

struct Way {
    const char* name;
    bool first_run;  // empty settings folder: every default (small.en, toggle, paste)
    bool push_to_talk;
    bool paste;
    bool transcripts;
};

const Way WAYS[] = {
    {"FirstRunTogglePaste", true, false, true, false},
    {"ToggleTypeWithTranscripts", false, false, false, true},
    {"PushToTalkPasteWithTranscripts", false, true, true, true},
    {"PushToTalkType", false, true, false, false},
};

class DictationWay : public Dictation, public ::testing::WithParamInterface<Way> {};

TEST_P(DictationWay, SpeechGoesFromTheMicrophoneToTheFocusedWindow)
{
    const Way& way = GetParam();
    if (!way.first_run)
        write_config({{"model", way.paste ? "tiny.en" : "base.en"},
                      {"record_mode", way.push_to_talk ? "push_to_talk" : "toggle"},
                      {"output_mode", way.paste ? "paste" : "type"},
                      {"save_transcripts", way.transcripts}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    // The model came from the hub into the empty cache.
    EXPECT_GE(desk()->hub.count("GET", way.first_run ? "ggml-small.en" : way.paste ? "ggml-tiny.en" : "ggml-base.en"), 1);
    EXPECT_TRUE(QDir(cache.filePath("models--ggerganov--whisper.cpp/snapshots")).exists());

    const Outcome out = dictate(way.push_to_talk, desk()->speech, way.first_run ? "dictation" : nullptr);
    expect_delivered(out, way.paste, way.transcripts, 1, way.paste ? SENTENCE : TYPED_SENTENCE);
    EXPECT_EQ(app.process().state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(E2E, DictationWay, ::testing::ValuesIn(WAYS),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

// The voice-activity filter hears no speech, so the model is never asked.
TEST_F(Dictation, SilenceEndsInNoSpeechDetectedAndLeavesNothingBehind)
{
    write_config({{"model", "tiny.en"}, {"save_transcripts", true}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());
    const Outcome out = dictate(false, desk()->silence);
    ASSERT_TRUE(out.finished);
    EXPECT_EQ(out.info, "No speech detected.");
    expect_nothing_delivered();
}

// ---- trained weights ------------------------------------------------------------------------

// The whole of jfk.wav through a model with trained weights, named by a hub repository id (the
// file in it is chosen from the repository's listing).
TEST_F(Dictation, TrainedWeightsTurnTheSpeechIntoItsWords)
{
    const QString dir = qEnvironmentVariable("TALVORO_TEST_WHISPER_DIR", QDir::homePath() + "/.cache/talvoro/test-whisper");
    const QString weights = QDir(dir).filePath("ggml-tiny.en.bin");
    if (!QFile::exists(weights))
        GTEST_SKIP() << "no trained weights at " << weights.toStdString() << " (tests/support/fetch_test_whisper.sh makes them)";
    desk()->hub.serve("talvoro-test/whisper-tiny.en", "ggml-tiny.en.bin", talvoro::test::read_file(weights));
    write_config({{"model", "talvoro-test/whisper-tiny.en"}});
    start();
    wait_ready();
    ASSERT_FALSE(HasFatalFailure());

    const Outcome out = dictate(false, talvoro::test::test_data("jfk.wav"));
    ASSERT_TRUE(out.finished);
    ASSERT_TRUE(out.info.startsWith("Inserted: ")) << out.info.toStdString();
    const QString text = history().at(0).toObject()["text"].toString();
    const double wer = talvoro::test::word_error_rate(talvoro::test::spoken_words(JFK_TRANSCRIPT), talvoro::test::spoken_words(text));
    std::cout << "[ note ] tiny.en on jfk.wav: \"" << text.toStdString() << "\", word error rate " << wer << "\n";
    EXPECT_LE(wer, 0.1);
    expect_delivered(out, true, false, 1, text);
}

}  // namespace
