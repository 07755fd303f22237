// Generated speech at the edges of the transcript guards, with trained weights: phrases people
// really say again and again are not a decoding loop, and quiet speech (a laptop's microphone)
// comes out as loud speech does, while silence, hum and noise at the same levels, and the
// no-speech clip kinds, still give nothing.
#include "espeak_speech.h"
#include "no_speech_clips.h"
#include "speech_test_support.h"
#include "trained_whisper.h"
#include "transcriber.h"
#include "word_errors.h"

#include <cmath>
#include <gtest/gtest.h>
#include <whisper.h>

using namespace talvoro;

namespace {

// `speech` with its loudest 30 ms at `dbfs`, over a microphone's own faint noise, after 0.3 s of it.
AudioBuffer at_level(const AudioBuffer& speech, double dbfs)
{
    const auto gain = static_cast<float>(std::pow(10.0, (dbfs - _loudest_dbfs(speech)) / 20.0));
    test::ClipMaker m(5);
    AudioBuffer out = m.white(0.3 + static_cast<double>(speech.size()) / SAMPLE_RATE + 0.3, -90);
    const std::size_t lead = test::ClipMaker::samples(0.3);
    for (std::size_t i = 0; i < speech.size(); ++i)
        out[lead + i] += speech[i] * gain;
    return out;
}

class SpokenGuards : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string why;
        if (test::load_trained(GetParam(), model, vad, why).isEmpty())
            GTEST_SKIP() << why;
    }
    QString run(const AudioBuffer& audio)
    {
        TranscribeTuning tuning;
        tuning.trace = &trace;
        return transcribe_with(model, audio, QStringLiteral("en"), vad, {}, 2, tuning);
    }
    AudioBuffer say(const char* sentence)
    {
        QString why;
        std::optional<AudioBuffer> audio = test::espeak_say(QString::fromLatin1(sentence), &why);
        if (!audio)
            ADD_FAILURE() << why.toStdString();
        return audio.value_or(AudioBuffer());
    }
    LoadedModel model;
    QString vad;
    TranscriptionTrace trace;
};

TEST_P(SpokenGuards, PhrasesSaidAgainAndAgainAreKept)
{
    std::vector<const char*> phrases = {"Thank you, thank you, thank you, thank you.", "No, no, no, no, no, no."};
    // base hears no words at all in espeak's "test, test, ...": it writes only a sound mark (its
    // no-speech probability is 0.70), so no guard is involved.
    if (std::string(GetParam()) != "ggml-base.bin")
        phrases.push_back("Test, test, test, test, test, test, test, test.");
    for (const char* said : phrases) {
        const AudioBuffer audio = say(said);
        if (audio.empty())
            return;
        const QStringList ref = test::spoken_words(QString::fromLatin1(said));
        const QString text = run(at_level(audio, -20));
        EXPECT_FALSE(trace.loop_dropped) << said;
        // It comes out said again and again (the model may mishear the word itself, "test" as
        // "just", and may say a phrase once less than it was said).
        ASSERT_FALSE(text.isEmpty()) << said << " (no-speech p " << trace.no_speech_prob << ", loop "
                                     << trace.loop_dropped << ", rated silent " << trace.no_speech_dropped
                                     << ", no speech found " << trace.no_speech << ", parts " << trace.parts << ")";
        EXPECT_GE(test::spoken_words(text).size() + 2, static_cast<std::size_t>(ref.size()))
            << said << " -> \"" << text.toStdString() << "\"";
        EXPECT_LE(test::spoken_words(text).size(), static_cast<std::size_t>(ref.size()) + 1)
            << said << " -> \"" << text.toStdString() << "\"";
    }
}

TEST_P(SpokenGuards, QuietSpeechComesOutAsLoudSpeechDoes)
{
    for (const char* said : {"Please schedule the meeting for Tuesday at ten.",
                             "Send the report to the whole team before lunch.",
                             "Remember to call your mother on her birthday next week."}) {
        const AudioBuffer audio = say(said);
        if (audio.empty())
            return;
        const QStringList ref = test::spoken_words(QString::fromLatin1(said));
        const QStringList loud = test::spoken_words(run(at_level(audio, -20)));
        ASSERT_FALSE(loud.isEmpty()) << said;
        // The microphone's own noise stays where it is, so the quiet recording is a little
        // noisier once raised: a word may differ, no more (two word edits when it comes out
        // split: "birthday" as "birth day").
        for (double dbfs : {-40.0, -50.0, -55.0}) {
            const QString text = run(at_level(audio, dbfs));
            EXPECT_LE(test::word_edits(ref, test::spoken_words(text)), test::word_edits(ref, loud) + 2)
                << said << " at " << dbfs << " dBFS: \"" << text.toStdString() << "\"";
        }
    }
}

TEST_P(SpokenGuards, SilenceHumAndNoiseAtQuietSpeechLevelsGiveNothing)
{
    test::ClipMaker m(41);
    int n = 0;
    for (double dbfs : {-45.0, -50.0, -55.0}) {
        for (const AudioBuffer& clip : {m.white(4.0, dbfs), m.pink(4.0, dbfs), m.brown(4.0, dbfs), m.hum(4.0, 50, dbfs),
                                        m.hum(4.0, 60, dbfs), m.breaths(4.0, dbfs), m.murmur(4.0, 120, dbfs)}) {
            const QString text = run(clip);
            EXPECT_EQ(text, "") << "clip " << n << " at " << dbfs << " dBFS";
            ++n;
        }
    }
    // And every kind of audio without speech, at all its levels.
    int texts = 0;
    for (const auto& clip : test::no_speech_clips(2)) {
        const QString text = run(clip.samples);
        if (!text.isEmpty()) {
            ++texts;
            std::printf("  %s -> \"%s\"\n", clip.name.c_str(), qPrintable(text));
        }
    }
    EXPECT_EQ(texts, 0);
}

INSTANTIATE_TEST_SUITE_P(Weights, SpokenGuards, ::testing::Values("ggml-tiny.en.bin", "ggml-base.bin"));

}  // namespace
