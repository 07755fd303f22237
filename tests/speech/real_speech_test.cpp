// Recorded human speech (real_speech.h) through the dictation's recognition path, with trained
// weights: it hears as much as the engine's plain beam search over the whole clip does, and keeps
// the first word. The filter used to keep only 30 ms before the speech it detected, and it
// detects speech late: the first word was lost or garbled in about one clip in eight.
#include "plain_decode.h"
#include "real_speech.h"
#include "room_noise.h"
#include "trained_whisper.h"
#include "transcriber.h"

#include <gtest/gtest.h>
#include <memory>
#include <whisper.h>

using namespace talvoro;

namespace {

class RealSpeech : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string why;
        const QString path = test::load_trained(GetParam(), model, vad, why);
        if (path.isEmpty())
            GTEST_SKIP() << why;
        QString missing;
        set = test::real_speech_set(&missing);
        if (set.empty())
            GTEST_SKIP() << missing.toStdString();
        whisper_context_params cp = whisper_context_default_params();
        cp.use_gpu = false;
        plain.reset(whisper_init_from_file_with_params(path.toUtf8().constData(), cp));
        ASSERT_TRUE(plain);
    }

    std::unique_ptr<whisper_context, decltype(&whisper_free)> plain{nullptr, &whisper_free};
    LoadedModel model;
    QString vad;
    std::vector<test::SpokenPrompt> set;
};

TEST_P(RealSpeech, TheDictationPathHearsWhatAPlainDecodeOfTheWholeClipHears)
{
    int words = 0, plain_edits = 0, our_edits = 0, plain_first_lost = 0, our_first_lost = 0;
    float top_no_speech = 0;
    for (const test::SpokenPrompt& p : set) {
        const QStringList ref = test::prompt_words(p.transcript);
        const QStringList reference_path = test::prompt_words(test::plain_beam5(plain.get(), p.samples, 2));
        TranscriptionTrace trace;
        TranscribeTuning tuning;
        tuning.trace = &trace;
        const QString text = transcribe_with(model, p.samples, QStringLiteral("en"), vad, {}, 2, tuning);
        const QStringList ours = test::prompt_words(text);
        words += static_cast<int>(ref.size());
        plain_edits += test::word_edits(ref, reference_path);
        our_edits += test::word_edits(ref, ours);
        plain_first_lost += reference_path.value(0) != ref.first() ? 1 : 0;
        our_first_lost += ours.value(0) != ref.first() ? 1 : 0;
        top_no_speech = std::max(top_no_speech, trace.no_speech_prob);
        EXPECT_FALSE(text.isEmpty()) << p.name.toStdString() << " gave no text";
        if (ours.value(0) != ref.first())
            std::printf("  %s: \"%s\" -> \"%s\"\n", qPrintable(p.name), qPrintable(p.transcript), qPrintable(text));
    }
    const double plain_wer = 100.0 * plain_edits / words, our_wer = 100.0 * our_edits / words;
    std::printf("%s: %zu prompts, %d words: WER %.2f %% plain, %.2f %% ours; first word lost %d plain, %d ours; "
                "highest no-speech probability %.2f\n",
                GetParam(), set.size(), words, plain_wer, our_wer, plain_first_lost, our_first_lost, top_no_speech);
    EXPECT_LE(our_wer, plain_wer + 0.5);
    EXPECT_LE(our_first_lost, plain_first_lost);
    // Speech is rated far from the no-speech guard's threshold.
    EXPECT_LT(top_no_speech, NO_SPEECH_THRESHOLD - 0.2f);
}

TEST_P(RealSpeech, ShortPromptsAreHeardNearlyAsTheFullWindowHearsThem)
{
    // Under 2 s the shortened encoder window mishears lone words that the full one gets right
    // (tiny.en: "Goodbye!" as "Good bye!", "lowercase" as "lower case"; 5 words more wrong than
    // the full window on 178): a lone word of low probability is decoded again with the full one.
    const std::vector<test::SpokenPrompt> short_set = test::real_speech_set(nullptr, 0.0, 2.0);
    ASSERT_GE(short_set.size(), 20u);
    int words = 0, ours = 0, full = 0, decodes = 0, parts = 0;
    for (const test::SpokenPrompt& p : short_set) {
        const QStringList ref = test::prompt_words(p.transcript);
        TranscriptionTrace trace;
        TranscribeTuning tuning;
        tuning.trace = &trace;
        const QString text = transcribe_with(model, p.samples, QStringLiteral("en"), vad, {}, 2, tuning);
        decodes += trace.decodes;
        parts += trace.parts;
        TranscribeTuning full_window;
        full_window.window = 0;
        const QString heard_whole = transcribe_with(model, p.samples, QStringLiteral("en"), vad, {}, 2, full_window);
        words += static_cast<int>(ref.size());
        ours += test::word_edits(ref, test::prompt_words(text));
        full += test::word_edits(ref, test::prompt_words(heard_whole));
    }
    std::printf("%s: %zu prompts under 2 s, %d words: %d word errors, %d with the full window; %d decodes for %d parts\n",
                GetParam(), short_set.size(), words, ours, full, decodes, parts);
    EXPECT_LE(ours, full + 2);
    // The full window is taken again for few of them, or the short window's speed is lost.
    EXPECT_LE(decodes - parts, parts / 4);
}

TEST_P(RealSpeech, SpeechInLoudNoiseIsKeptAndTheNoiseAloneGivesNothing)
{
    // Pink noise 3 dB louder than the prompt: the model rates some prompts as without speech
    // (tiny.en: 0.61 and 0.69) though the filter hears them and the decoder is sure of its words.
    int rated_silent = 0, texts = 0, noise_texts = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const AudioBuffer noisy = test::in_pink_noise(set[i].samples, -3.0, 7000 + static_cast<std::uint32_t>(i));
        TranscriptionTrace trace;
        TranscribeTuning tuning;
        tuning.trace = &trace;
        const QString text = transcribe_with(model, noisy, QStringLiteral("en"), vad, {}, 2, tuning);
        rated_silent += trace.no_speech_dropped ? 1 : 0;
        texts += text.isEmpty() ? 0 : 1;
        EXPECT_FALSE(trace.no_speech_dropped) << set[i].name.toStdString() << ": no-speech p " << trace.no_speech_prob
                                              << ", log-p " << trace.avg_logprob;
        AudioBuffer noise = noisy;
        for (std::size_t k = 0; k < noise.size(); ++k)
            noise[k] -= set[i].samples[k];
        const QString invented = transcribe_with(model, noise, QStringLiteral("en"), vad, {}, 2);
        noise_texts += invented.isEmpty() ? 0 : 1;
        EXPECT_EQ(invented, "") << "the noise of " << set[i].name.toStdString();
    }
    std::printf("%s at -3 dB SNR: %d of %zu prompts gave text, %d rated as without speech; the noise alone gave "
                "text %d times\n",
                GetParam(), texts, set.size(), rated_silent, noise_texts);
}

INSTANTIATE_TEST_SUITE_P(Weights, RealSpeech, ::testing::Values("ggml-tiny.en.bin", "ggml-base.bin"));

}  // namespace
