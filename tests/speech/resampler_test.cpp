// The microphone's resampler: a tone in the speech band comes through at its level and in its
// place, one above the new half-rate is taken away (a nearest or linear pick would fold it back
// into the band), the output does not depend on how the input is cut into blocks, and recorded
// speech brought to 48 and 44.1 kHz with sox and back is heard with the same words.
#include "plain_decode.h"
#include "real_speech.h"
#include "resampler.h"
#include "test_support.h"
#include "trained_whisper.h"
#include "wav_file.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>

using namespace talvoro;

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int OUT_RATE = 16000;

std::vector<float> tone(int rate, double hz, double seconds)
{
    std::vector<float> s(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(0.5 * std::sin(2 * PI * hz * static_cast<double>(i) / rate));
    return s;
}

std::vector<float> resample_all(int in_rate, const std::vector<float>& in)
{
    Resampler r(in_rate, OUT_RATE);
    std::vector<float> out;
    r.process(in.data(), in.size(), out);
    r.flush(out);
    return out;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Resampler, ToneInTheBandKeepsItsLevelAndPlaceAndOneAboveHalfTheRateIsRemoved)
{
    const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
    for (int rate : rates) {
        SCOPED_TRACE(rate);
        const double seconds = 1.0;
        const std::vector<float> out = resample_all(rate, tone(rate, 1000, seconds));
        // Every input sample is covered: as many outputs as the time holds.
        EXPECT_NEAR(static_cast<double>(out.size()), seconds * OUT_RATE, 1.0);
        // Away from the ends (where the filter reaches into the silence around the tone), the
        // tone as it would have been sampled at 16 kHz.
        const std::size_t edge = OUT_RATE / 20;
        double worst = 0;
        for (std::size_t n = edge; n + edge < out.size(); ++n)
            worst = std::max(worst, std::abs(out[n] - 0.5 * std::sin(2 * PI * 1000 * static_cast<double>(n) / OUT_RATE)));
        EXPECT_LT(worst, 2e-3);
        if (rate <= OUT_RATE)
            continue;
        // Between the new half-rate (8 kHz) and the old one, where it would fold back to a tone
        // in the band (to 16 kHz minus itself, or itself less 16 kHz).
        const double above = OUT_RATE / 2.0 + 0.3 * (rate / 2.0 - OUT_RATE / 2.0);
        const std::vector<float> alias = resample_all(rate, tone(rate, above, seconds));
        const double db = 20 * std::log10(rms(alias, edge, alias.size() - edge) / (0.5 / std::sqrt(2.0)));
        std::printf("[ note ] %d Hz: 1 kHz within %.1g, %.0f Hz at %.0f dB\n", rate, worst, above, db);
        EXPECT_LT(db, -70) << above << " Hz";
    }
}

TEST(Resampler, BlocksOfAnySizeGiveTheSameOutputAsOneBlock)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int rate : {44100, 48000, 22050, 8000}) {
        SCOPED_TRACE(rate);
        std::vector<float> in(static_cast<std::size_t>(rate) * 2);
        for (float& x : in)
            x = noise(random);
        const std::vector<float> whole = resample_all(rate, in);
        // Blocks as devices deliver them and odd ones: empty, one sample, a few, many.
        const std::size_t sizes[] = {0, 1, 2, 3, 441, 480, 1024, 1, 4096, 7, 0, 2205};
        Resampler r(rate, OUT_RATE);
        std::vector<float> cut;
        std::size_t at = 0;
        for (std::size_t k = 0; at < in.size(); ++k) {
            const std::size_t n = std::min(sizes[k % std::size(sizes)], in.size() - at);
            r.process(in.data() + at, n, cut);
            at += n;
        }
        r.flush(cut);
        ASSERT_EQ(cut.size(), whole.size());
        EXPECT_EQ(cut, whole);
    }
}

// Each clip through sox at the device's rate and back through the resampler, decoded as the
// original: the same word errors against the transcripts.
TEST(Resampler, RecordedSpeechAtTheRatesOfDevicesIsHeardWithTheSameWords)
{
    LoadedModel model;
    QString vad;
    std::string why;
    if (test::load_trained("ggml-tiny.en.bin", model, vad, why).isEmpty())
        GTEST_SKIP() << why;
    QString missing;
    std::vector<test::SpokenPrompt> set = test::real_speech_set(&missing);
    if (set.empty())
        GTEST_SKIP() << missing.toStdString();
    set.resize(std::min<std::size_t>(set.size(), 12));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString original = dir.filePath("original.wav");
    const QString moved = dir.filePath("moved.wav");
    int words = 0, edits_original = 0;
    std::vector<test::PcmWav> clips;
    for (const test::SpokenPrompt& p : set) {
        test::PcmWav wav{OUT_RATE, 1, {}};
        for (float x : p.samples)
            wav.samples.push_back(static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767)));
        const QStringList said = test::prompt_words(p.transcript);
        words += static_cast<int>(said.size());
        edits_original += test::word_edits(said, test::prompt_words(test::plain_beam5(model.ctx, wav.mono_floats(), 2)));
        clips.push_back(std::move(wav));
    }
    for (int rate : {48000, 44100}) {
        SCOPED_TRACE(rate);
        int edits_resampled = 0;
        for (std::size_t i = 0; i < set.size(); ++i) {
            test::write_wav(original, clips[i]);
            QProcess sox;
            sox.start("sox", {original, "-r", QString::number(rate), moved});
            ASSERT_TRUE(sox.waitForFinished(30000) && sox.exitCode() == 0) << sox.readAllStandardError().toStdString();
            const test::PcmWav at_rate = test::read_wav(moved);
            ASSERT_EQ(at_rate.rate, rate);
            const std::vector<float> back = resample_all(rate, at_rate.mono_floats());
            edits_resampled += test::word_edits(test::prompt_words(set[i].transcript),
                                                test::prompt_words(test::plain_beam5(model.ctx, back, 2)));
        }
        std::printf("[ note ] %d Hz and back: %d word errors of %d, %d at 16 kHz\n", rate, edits_resampled, words, edits_original);
        EXPECT_EQ(edits_resampled, edits_original) << "of " << words << " words";
    }
}

}  // namespace
