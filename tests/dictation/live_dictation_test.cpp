// Dictations through the real recorder, one after another, as a user makes them: the press, the
// start cue played on the default output, which under tests/support/pulse.sh is the sink the
// microphone records (so the microphone hears the cue, as from laptop speakers), recorded speech
// played into the microphone once the cue has sounded, and the press that ends it. Every
// dictation must give its words, the first ones included.
#include "live_rig.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

using namespace talvoro;
using namespace std::chrono_literals;

namespace {

using test::LiveClip;

// The speaker answers the cue as quickly as a listener can.
constexpr double REACTION_SECONDS = 0.2;

// Recorded prompts joined, with a breath between them, until they last `seconds`.
LiveClip joined(const std::vector<LiveClip>& set, std::size_t& next, double seconds)
{
    LiveClip out;
    while (static_cast<double>(out.samples.size()) < seconds * SAMPLE_RATE) {
        const LiveClip& p = set[next++ % set.size()];
        if (!out.samples.empty())
            out.samples.insert(out.samples.end(), SAMPLE_RATE / 2, 0.0f);
        out.samples.insert(out.samples.end(), p.samples.begin(), p.samples.end());
        out.name += (out.name.isEmpty() ? "" : "+") + p.name;
        out.transcript += (out.transcript.isEmpty() ? "" : " ") + p.transcript;
    }
    return out;
}

class LiveDictations : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        if (!rig.ready(&why))
            GTEST_SKIP() << why.toStdString();
    }
    test::LiveRig rig;
};

TEST_F(LiveDictations, EveryDictationOfALongRunGivesItsWords)
{
    // Every fourth dictation about 30 s, the others 5-8 s, as a user dictates through a day.
    const int count = std::max(12, qEnvironmentVariableIntValue("TALVORO_LIVE_DICTATIONS"));
    std::size_t next = 0;
    for (int i = 0; i < count; ++i) {
        const LiveClip clip = joined(rig.clips(), next, i % 4 == 3 ? 28.0 : 5.0);
        const test::LiveOutcome got = rig.dictate(clip, REACTION_SECONDS);
        EXPECT_EQ(got.outcome, "inserted") << i << " " << clip.name.toStdString() << " (" << got.seconds << " s)";
        EXPECT_LE(test::clip_word_errors(clip, got.text), 0.5)
            << i << " " << clip.transcript.toStdString() << " -> " << got.text.toStdString();
    }
}

TEST_F(LiveDictations, SpeechThatFollowsTheCueKeepsItsFirstWords)
{
    // Each prompt from its first sound, said as soon as a listener can answer the cue, must begin
    // with the words it begins with when decoded on its own. Two of these six (agent-incorrect and
    // agent-user) lose all their words to base's no-speech guard (rated 0.71 and 0.68) when the
    // cue's tone is in front of them.
    for (std::size_t i = 0; i < std::min<std::size_t>(6, rig.clips().size()); ++i) {
        const LiveClip clip = test::from_first_sound(rig.clips()[i]);
        // Its first two words, compared as letters: "login" and "log in" are the same speech.
        const QString alone = test::clip_words(rig.decode(clip.samples)).mid(0, 2).join(QString());
        ASSERT_FALSE(alone.isEmpty()) << clip.name.toStdString();
        const test::LiveOutcome got = rig.dictate(clip, REACTION_SECONDS);
        ASSERT_EQ(got.outcome, "inserted") << clip.name.toStdString();
        EXPECT_TRUE(test::clip_words(got.text).join(QString()).startsWith(alone))
            << clip.name.toStdString() << ": " << got.text.toStdString() << " (alone: " << alone.toStdString() << ")";
    }
}

// What pactl printed, or nothing when it failed.
std::optional<QString> pactl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// An output that takes no sound (a suspended or stalled device, as the default output here): the
// start cue never finishes playing. The recording is not kept silent for it, and the stop does
// not wait for it.
TEST_F(LiveDictations, ACueThatNeverPlaysKeepsNoSpeechOut)
{
    const std::optional<QString> module = pactl({"load-module", "module-null-sink", "sink_name=stalled_output"});
    ASSERT_TRUE(module && !module->isEmpty());
    ASSERT_TRUE(pactl({"set-default-sink", "stalled_output"}));
    ASSERT_TRUE(pactl({"suspend-sink", "stalled_output", "1"}));
    std::size_t next = 0;
    for (int i = 0; i < 2; ++i) {
        const LiveClip clip = joined(rig.clips(), next, 5.0);
        const test::LiveOutcome got = rig.dictate(clip, REACTION_SECONDS + 0.6);
        EXPECT_EQ(got.outcome, "inserted") << i;
        EXPECT_LE(test::clip_word_errors(clip, got.text), 0.5)
            << i << " " << clip.transcript.toStdString() << " -> " << got.text.toStdString();
    }
    // The cues still waiting play once the output takes sound again.
    pactl({"suspend-sink", "stalled_output", "0"});
    pactl({"set-default-sink", qEnvironmentVariable("TALVORO_TEST_SINK")});
    pactl({"unload-module", *module});
}

// A microphone pulled out in the middle of a dictation: what it heard up to then is transcribed,
// all of it.
TEST_F(LiveDictations, AMicrophonePulledOutMidDictationKeepsWhatItHeard)
{
    std::size_t next = 0;
    const LiveClip clip = joined(rig.clips(), next, 6.0);
    for (const double unplug_after : {2.0, 2.5, 4.0}) {
        SCOPED_TRACE(unplug_after);
        const test::LiveOutcome got = rig.dictate(clip, REACTION_SECONDS, unplug_after);
        std::cout << "[ note ] unplugged " << unplug_after << " s after the cue: " << got.seconds << " s recorded, \""
                  << got.text.toStdString() << "\"\n";
        ASSERT_EQ(got.outcome, "inserted");
        // The speech heard: from the reaction to the unplug, less the audio server's latency.
        EXPECT_GE(got.seconds, unplug_after - 0.3);
        const QStringList said = test::clip_words(clip.transcript);
        const QStringList heard = test::clip_words(got.text);
        ASSERT_FALSE(heard.isEmpty());
        EXPECT_EQ(heard.first(), said.first()) << got.text.toStdString();
    }
}

}  // namespace
